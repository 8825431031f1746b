"""Unit tests of the parts of `tallyrun status` that need no programs: the
range a record holds against the command line's, the measured scale of the
estimate, who holds the run lock, and the attempts' numbering."""

import fcntl
import json
import os
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..", "..")
sys.path.insert(0, os.path.join(root, "scripts"))

from tallyrun_lib import options, status  # noqa: E402

TALLYRUN = os.path.join(root, "scripts", "tallyrun")


def record(last_n=40, start=21, alphabets=None):
    return {"options": {"last_n": last_n, "start": start, "alphabets": alphabets}}


class AnotherRange(unittest.TestCase):
    def test_table(self):
        # (recorded options, command line, the range named or None); the
        # ranges are written out by hand: K(40) = 17, K(41) = 18.
        cases = [
            (record(), "40", None),
            (record(), "40 --jobs 3 --make-certificates", None),  # not the range
            (record(), "41", "n = 21 .. 40, alphabets 1 .. 17"),
            (record(), "40 --start 22", "n = 21 .. 40, alphabets 1 .. 17"),
            (record(), "40 --alphabets 1-17", "n = 21 .. 40, alphabets 1 .. 17"),
            (record(alphabets=[3, 9]), "40 --alphabets 3-9", None),
            (record(alphabets=[3, 9]), "40", "n = 21 .. 40, alphabets 3 .. 9"),
            ({"options": {"last_n": "40"}}, "41", None),  # no valid range recorded: not refused
            ({}, "41", None),
        ]
        for rec, line, want in cases:
            o = options.parse_run(line.split(), 2)
            self.assertEqual(status.another_range(rec, o), want, (rec, line))


class Scale(unittest.TestCase):
    def test_measured_over_modelled(self):
        # Modelled wall seconds: 10 / 2 + 4 / 2 = 7; measured 14: scale 2.
        # The failed step and the step without a model count for nothing.
        r = {"estimate": {"generate": 10.0, "replay": 4.0, "audit": 100.0, "certify": 0.0},
             "workers": 2,
             "seconds": {"generate": 9.0, "replay": 5.0, "audit": 1.0, "certify": 3.0},
             "steps": {"generate": {"outcome": "ok"}, "replay": {"outcome": "ok"},
                       "audit": {"outcome": "failed"}, "certify": {"outcome": "ok"}}}
        self.assertAlmostEqual(status.measured_scale([r]), 2.0)
        self.assertIsNone(status.measured_scale([{"outcome": "running"}]))
        self.assertIsNone(status.measured_scale([dict(r, workers=0)]))


class Lock(unittest.TestCase):
    def test_holder_from_the_lock_table(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "tallyrun.lock")
            open(path, "w").close()
            self.assertEqual(status.lock_holders(path), [])
            # Held by a child process (a lock of this process would be
            # listed with this process's PID, which says less).
            child = subprocess.Popen([sys.executable, "-c", """
import fcntl, sys
f = open(sys.argv[1], "r+")
fcntl.flock(f, fcntl.LOCK_EX)
print("locked", flush=True)
sys.stdin.read()
""", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(child.stdout.readline().strip(), "locked")
                self.assertEqual(status.lock_holders(path), [child.pid])
                # Another file's lock is not this one's.
                other = os.path.join(d, "other")
                open(other, "w").close()
                self.assertEqual(status.lock_holders(other), [])
            finally:
                child.stdin.close()
                child.wait()
                child.stdout.close()
            self.assertEqual(status.lock_holders(path), [])

    def test_state_when_the_recorded_run_is_gone(self):
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "tallyrun.lock"), "w").close()
            gone = subprocess.Popen(["true"])
            gone.wait()
            cases = [({"outcome": "running", "pid": gone.pid}, "interrupted"),
                     ({"outcome": "success"}, "finished"),
                     ({"outcome": "stopped by SIGINT; every process ..."}, "stopped"),
                     ({"outcome": "generate failed: ..."}, "failed")]
            for rec, want in cases:
                self.assertEqual(status.state_of(d, rec), (want, None), rec)
            with open(os.path.join(d, "tallyrun.lock")) as f:
                fcntl.flock(f, fcntl.LOCK_EX)
                self.assertEqual(status.state_of(d, {"outcome": "running"}), ("running", os.getpid()))


class Attempts(unittest.TestCase):
    def test_numbers_and_latest(self):
        with tempfile.TemporaryDirectory() as d:
            os.mkdir(os.path.join(d, "attempts"))
            for name in ("001.json", "002.json", "1000.json", "02.json", "0003.json", "004.json.tmp"):
                with open(os.path.join(d, "attempts", name), "w") as f:
                    json.dump(dict(record(), attempt=name), f)
            self.assertEqual(status.attempt_numbers(d), [1, 2, 1000])
            # Without run.json, the last attempt's record stands for it.
            self.assertEqual(status.latest_record(d)["attempt"], "1000.json")

    def test_not_a_run_directory(self):
        with tempfile.TemporaryDirectory() as d:
            for content in (None, "[1, 2]", '{"options": {"last_n": 40, "start": 50}}'):
                if content is not None:
                    with open(os.path.join(d, "run.json"), "w") as f:
                        f.write(content)
                r = subprocess.run([sys.executable, TALLYRUN, "status", d], capture_output=True,
                                   text=True, timeout=60)
                self.assertEqual((r.returncode, r.stdout), (2, ""), content)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn("is not a run directory", r.stderr)


if __name__ == "__main__":
    unittest.main()

"""tallyrun show on a real run directory (n = 21 .. 40, certificates made and
audited, by the programs of BUILD_DIR): JSON whose counts parse to the exact
integers of the count files, what checked each count after a replay marker
is deleted or a count file written again, and commands whose reader goes
away early.
usage: python3 show_runs.py BUILD_DIR"""

import csv
import io
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", ".."))
sys.path.insert(0, os.path.join(root, "python"))
import ordertally  # noqa: E402

TALLYRUN = os.path.join(root, "scripts", "tallyrun")
BUILD = None
BASE = None


def tallyrun(*args, **kwargs):
    return subprocess.run([sys.executable, TALLYRUN] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, **kwargs)


def setUpModule():
    global BASE
    BASE = tempfile.mkdtemp()
    r = tallyrun("40", "--run-dir", os.path.join(BASE, "run"), "--bin-dir", BUILD,
                 "--make-certificates", "--jobs", "2")
    if r.returncode != 0:
        raise RuntimeError("the run failed: " + r.stderr.decode())


def tearDownModule():
    shutil.rmtree(BASE, ignore_errors=True)


class Show(unittest.TestCase):
    def copy(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        run = os.path.join(d, "run")
        shutil.copytree(os.path.join(BASE, "run"), run, symlinks=True)
        return run

    def test_json_counts_are_exact_and_every_one_checked_after_a_whole_run(self):
        # Second route: ordertally's reader of the count files themselves.
        r = tallyrun("show", os.path.join(BASE, "run"), "--format", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = json.loads(r.stdout)
        files = ordertally.read_count_directory(os.path.join(BASE, "run", "counts"))
        expected = {(f.alphabet, n): c for f in files for n, c in f.counts.items()}
        self.assertEqual({(d["alphabet"], d["n"]): int(d["count"]) for d in rows}, expected)
        self.assertTrue(all(isinstance(d["count"], str) for d in rows))
        self.assertTrue(all(d["replay_checked"] and d["audited"] for d in rows))
        self.assertEqual(r.stderr, b"", "nothing to say when everything was checked")
        # A count far beyond a double's 53 bits comes out digit for digit.
        big = max(expected.values())
        self.assertGreater(big.bit_length(), 80)
        self.assertIn(b'"count":"%d"' % big, r.stdout)

    def test_what_checked_each_count_after_changes(self):
        # After the run: alphabet 2's replay marker deleted (its counts are
        # no longer replay-checked), then alphabet 17's count file written
        # again (every n with K(n) >= 17, n >= 39, loses its audit; 17's
        # own replay marker no longer matches only if the bytes change, and
        # they do not).
        run = self.copy()
        os.unlink(os.path.join(run, "replay", "alphabet_0002.ok"))
        path = os.path.join(run, "counts", "alphabet_0017.bin")
        data = open(path, "rb").read()
        time.sleep(0.01)
        os.unlink(path)
        with open(path, "wb") as f:
            f.write(data)
        cases = [  # (alphabet, n, checked), from the rules above
            (1, 21, "replay+audit"), (2, 21, "audit"), (2, 39, "none"), (1, 38, "replay+audit"),
            (1, 39, "replay"), (17, 40, "replay"), (16, 38, "replay+audit"),
        ]
        r = tallyrun("show", run, "--format", "csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        checked = {(int(x["alphabet"]), int(x["n"])): x["checked"]
                   for x in csv.DictReader(io.StringIO(r.stdout.decode()))}
        for a, n, want in cases:
            self.assertEqual(checked[a, n], want, (a, n))
        j = {(d["alphabet"], d["n"]): d for d in json.loads(tallyrun("show", run, "--format",
                                                                      "json").stdout)}
        for a, n, want in cases:
            self.assertEqual((j[a, n]["replay_checked"], j[a, n]["audited"]),
                             ("replay" in want, "audit" in want), (a, n))
        text = tallyrun("show", run, "--n", "39", "--alphabet", "2").stdout.decode().splitlines()
        self.assertEqual(text[0].split(), ["alphabet", "n", "checked", "count"])
        self.assertEqual(text[1].split()[:3], ["2", "39", "none"])
        self.assertIn(b"not replay-checked", r.stderr)

    def test_a_count_file_whose_bytes_changed_is_neither_replayed_nor_audited(self):
        # The last magnitude byte of alphabet 3's last record changed: still
        # a well-formed file, but not the one the replay marker names, and
        # newer than the audit, which covered it for every n.
        run = self.copy()
        path = os.path.join(run, "counts", "alphabet_0003.bin")
        data = bytearray(open(path, "rb").read())
        data[-1] ^= 1
        time.sleep(0.01)
        with open(path, "wb") as f:
            f.write(data)
        r = tallyrun("show", run, "--format", "json", "--n", "21", "40")
        self.assertEqual(r.returncode, 0, r.stderr)
        got = {(d["alphabet"], d["n"]): (d["replay_checked"], d["audited"])
               for d in json.loads(r.stdout)}
        self.assertEqual(got[3, 40], (False, False))
        self.assertEqual(got[3, 21], (False, False))
        self.assertEqual(got[4, 40], (True, False))
        self.assertEqual(got[1, 21], (True, False))

    def test_plot_drawn_from_the_counts_shown(self):
        # A stand-in gnuplot first: it keeps the script and data it was given
        # and draws nothing; the data must be log10 of the counts of the
        # count files (second route: ordertally's reader), one file per
        # alphabet asked, and the caller's path never in the script.
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        fake = os.path.join(d, "bin")
        kept = os.path.join(d, "kept")
        os.makedirs(fake)
        with open(os.path.join(fake, "gnuplot"), "w") as f:
            f.write('#!/bin/sh\nmkdir -p "$KEPT" && cat >"$KEPT/script" && cp ./*.tsv "$KEPT/" '
                    '&& printf picture >counts.png\n')
        os.chmod(os.path.join(fake, "gnuplot"), 0o755)
        target = os.path.join(d, 'odd "name\nset output.png')
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"], KEPT=kept)
        r = tallyrun("show", os.path.join(BASE, "run"), "--alphabet", "2", "17", "--n",
                     "30-40", "--plot", target, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(open(target, "rb").read(), b"picture")
        self.assertEqual(sorted(os.listdir(kept)), ["alphabet_17.tsv", "alphabet_2.tsv", "script"])
        script = open(os.path.join(kept, "script")).read()
        self.assertNotIn(d, script)
        self.assertIn('title "alphabet 17"', script)
        files = {f.alphabet: f for f in
                 ordertally.read_count_directory(os.path.join(BASE, "run", "counts"))}
        for a, ns in ((2, range(30, 41)), (17, range(39, 41))):
            points = [line.split("\t") for line in
                      open(os.path.join(kept, "alphabet_%d.tsv" % a)).read().splitlines()]
            self.assertEqual([int(n) for n, _ in points], list(ns))
            for n, y in points:
                # log10 from the decimal text: its length, and its leading
                # digits as a mantissa.
                digits = str(files[a].counts[int(n)])
                lead = digits[:15]
                self.assertAlmostEqual(float(y), len(digits) - 1 + math.log10(
                    int(lead) / 10 ** (len(lead) - 1)), places=5)
        self.assertEqual(sorted(os.listdir(d)), sorted(["bin", "kept", os.path.basename(target)]),
                         "nothing left beside the picture")

        # The real gnuplot: a PNG of the size asked for.
        picture = os.path.join(d, "counts.png")
        r = tallyrun("show", os.path.join(BASE, "run"), "--plot", picture)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = open(picture, "rb").read()
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", data[16:24]), (1100, 750))

        r = tallyrun("show", os.path.join(BASE, "run"), "--plot", os.path.join(d, "counts.jpg"))
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"ends in .png", r.stderr)

    def test_timing_plot_made_from_the_run_s_own_seconds(self):
        # A rerun with --plot keeps every file and draws timing.png; its
        # data files must hold the seconds the run recorded: each
        # generator's summary line per alphabet, certaudit's work_seconds
        # per n, certify's range seconds shared over the range.
        run = self.copy()
        r = tallyrun("40", "--run-dir", run, "--bin-dir", BUILD, "--make-certificates", "--plot")
        self.assertEqual(r.returncode, 0, r.stderr)
        data = open(os.path.join(run, "timing.png"), "rb").read()
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", data[16:24]), (1100, 900))

        def summary_seconds(step, a):
            with open(os.path.join(run, "logs", step, "alphabet_%04d.json" % a)) as f:
                return json.loads(f.read())["seconds"]
        rows = [line.split("\t") for line in
                open(os.path.join(run, "alphabet_seconds.tsv")).read().splitlines()]
        self.assertEqual([int(x[0]) for x in rows], list(range(1, 18)))
        for a, generate, replay in rows:
            self.assertAlmostEqual(float(generate), summary_seconds("generate", int(a)), places=4)
            self.assertAlmostEqual(float(replay), summary_seconds("replay", int(a)), places=4)
        audit = {d.n: d.work_seconds for d in
                 ordertally.read_audit_lines(os.path.join(run, "audit.jsonl")).lines.values()}
        rows = [line.split("\t") for line in
                open(os.path.join(run, "audit_seconds.tsv")).read().splitlines()]
        self.assertEqual([int(x[0]) for x in rows], list(range(21, 41)))
        for n, certify, audited in rows:
            self.assertAlmostEqual(float(audited), audit[int(n)], places=4)
            self.assertGreater(float(certify), 0)

    def test_a_reader_that_goes_away_ends_the_command_quietly(self):
        # The reader's end of the pipe is closed before the command writes.
        for args in (["show", os.path.join(BASE, "run")], ["plan", "3000"], ["--help"]):
            with self.subTest(args=args):
                p = subprocess.Popen([sys.executable, TALLYRUN] + args, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                p.stdout.close()
                err = p.stderr.read()
                p.wait(timeout=60)
                self.assertNotIn(b"Traceback", err)
                self.assertNotIn(b"BrokenPipe", err)
                self.assertIn(p.returncode, (0, -13), err)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()

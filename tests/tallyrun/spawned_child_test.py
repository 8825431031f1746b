"""A job started by posix_spawn: what the pool relies on from it (its own
process group, death with tallyrun, standard input empty, both outputs in
their files, signals at their defaults, Popen's exit statuses and waits)."""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
sys.path.insert(0, SCRIPTS)

from tallyrun_lib import engine_local  # noqa: E402

SETPRIV = engine_local.setpriv_path()


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A zombie runs nothing; it waits for whoever adopted it to reap it.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@unittest.skipIf(SETPRIV is None, "setpriv (util-linux) is not installed")
class SpawnedJobs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def spawn(self, script):
        out_path = os.path.join(self.dir.name, "out")
        err_path = os.path.join(self.dir.name, "err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            child = engine_local.spawn_in_own_group(SETPRIV, ["sh", "-c", script], out, err)
        self.addCleanup(self.kill_group, child)
        return child, out_path, err_path

    @staticmethod
    def kill_group(child):
        if child.returncode is None:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()

    def test_outputs_input_group_and_signals(self):
        # The shell reports its group, whether stdin is empty, and the mask
        # of the signals it ignores (Python ignores SIGPIPE and SIGXFSZ).
        child, out, err = self.spawn(
            'echo "group $(ps -o pgid= -p $$) pid $$"; '
            'if read line; then echo "stdin: $line"; else echo "stdin empty"; fi; '
            'grep SigIgn /proc/$$/status; echo to-err >&2; exit 3')
        self.assertEqual(child.wait(), 3)
        self.assertEqual(child.returncode, 3)
        lines = open(out).read().split("\n")
        group, _, pid = lines[0].split()[1:4]
        self.assertEqual(int(group), child.pid, "a process group of its own, led by the job")
        self.assertEqual(int(pid), child.pid, "setpriv executes the job in its own place")
        self.assertEqual(lines[1], "stdin empty")
        ignored = int(lines[2].split()[1], 16)
        for number in (signal.SIGPIPE, signal.SIGXFSZ):
            self.assertFalse(ignored & (1 << (number - 1)), "%s is back at its default" % number)
        self.assertEqual(open(err).read(), "to-err\n")

    def test_death_by_a_signal_is_a_negative_status_as_with_popen(self):
        child, _, _ = self.spawn("kill -TERM $$; sleep 5")
        self.assertEqual(child.wait(), -signal.SIGTERM)

    def test_poll_and_a_wait_with_a_timeout(self):
        child, _, _ = self.spawn("sleep 30")
        self.assertIsNone(child.poll())
        with self.assertRaises(subprocess.TimeoutExpired):
            child.wait(0.1)
        os.killpg(child.pid, signal.SIGKILL)
        self.assertEqual(child.wait(5), -signal.SIGKILL)
        self.assertEqual(child.poll(), -signal.SIGKILL, "the status is kept once reaped")

    def test_the_job_dies_with_its_parent(self):
        # A stand-in for tallyrun spawns a long job, prints its pid and is
        # killed with SIGKILL, so that it cannot clean up.
        # The job's marker says setpriv has set the parent-death signal and
        # executed it.
        marker = os.path.join(self.dir.name, "running")
        parent = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
            import sys, time
            sys.path.insert(0, %r)
            from tallyrun_lib import engine_local
            with open("/dev/null", "wb") as out:
                child = engine_local.spawn_in_own_group(
                    %r, ["sh", "-c", "touch %s; exec sleep 60"], out, out)
            print(child.pid, flush=True)
            time.sleep(60)
            """ % (SCRIPTS, SETPRIV, marker))], stdout=subprocess.PIPE, text=True)
        pid = int(parent.stdout.readline())
        deadline = time.monotonic() + 10
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(os.path.exists(marker))
        self.assertFalse(gone(pid))
        parent.kill()
        parent.wait()
        parent.stdout.close()
        deadline = time.monotonic() + 10
        while not gone(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(gone(pid), "the job outlived the killed tallyrun")


if __name__ == "__main__":
    unittest.main()

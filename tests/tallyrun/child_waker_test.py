"""The local engine's wait between polls: it ends when a child exits (or a
signal arrives), not only when its timeout passes, and it leaves the
process's signal set-up as it found it."""

import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts"))

from tallyrun_lib import engine_local  # noqa: E402

# Far longer than any exit takes to be noticed: a wait that lasts it was not
# woken. The bound asserted is a third of it, so a loaded machine has room.
LONG = 30.0


class WakesOnAChildsExit(unittest.TestCase):
    def assert_woken_early(self, waker):
        began = time.monotonic()
        waker.wait(LONG)
        self.assertLess(time.monotonic() - began, LONG / 3)

    def test_an_exit_during_the_wait_ends_it(self):
        waker = engine_local.ChildExitWaker()
        try:
            child = subprocess.Popen(["sleep", "0.2"])
            began = time.monotonic()
            while child.poll() is None and time.monotonic() - began < LONG:
                waker.wait(LONG)
            self.assertIsNotNone(child.poll())
            self.assertLess(time.monotonic() - began, LONG / 3)
        finally:
            waker.close()

    def test_an_exit_before_the_wait_is_not_missed(self):
        # The child is gone before wait is called (between a poll and the
        # wait, in the engine's loop): the byte it left ends the wait at once.
        waker = engine_local.ChildExitWaker()
        try:
            child = subprocess.Popen(["true"])
            os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)  # exited, not yet reaped
            self.assert_woken_early(waker)
            child.wait()
        finally:
            waker.close()

    def test_a_signal_ends_the_wait(self):
        # SIGINT and SIGTERM have the stopping module's handlers during a run.
        previous = signal.signal(signal.SIGUSR1, lambda _s, _f: None)
        waker = engine_local.ChildExitWaker()
        try:
            timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGUSR1))
            timer.start()
            self.assert_woken_early(waker)
            timer.join()
        finally:
            waker.close()
            signal.signal(signal.SIGUSR1, previous)

    def test_without_a_wakeup_the_timeout_still_ends_it(self):
        waker = engine_local.ChildExitWaker()
        try:
            waker.wait(0)  # takes whatever an earlier test may have left
            began = time.monotonic()
            waker.wait(0.1)
            self.assertGreaterEqual(time.monotonic() - began, 0.09)
        finally:
            waker.close()


class LeavesTheSignalSetUp(unittest.TestCase):
    def test_close_restores_the_handler_and_the_wakeup_descriptor(self):
        before_handler = signal.getsignal(signal.SIGCHLD)
        waker = engine_local.ChildExitWaker()
        self.assertIsNot(signal.getsignal(signal.SIGCHLD), before_handler)
        waker.close()
        self.assertIs(signal.getsignal(signal.SIGCHLD), before_handler)
        # set_wakeup_fd returns the descriptor it replaces: none was left set.
        self.assertEqual(signal.set_wakeup_fd(-1), -1)

    def test_away_from_the_main_thread_it_sleeps_the_timeout(self):
        results = {}

        def run():
            waker = engine_local.ChildExitWaker()
            began = time.monotonic()
            waker.wait(0.1)
            results["slept"] = time.monotonic() - began
            results["handler"] = signal.getsignal(signal.SIGCHLD)
            waker.close()

        before_handler = signal.getsignal(signal.SIGCHLD)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        self.assertGreaterEqual(results["slept"], 0.09)
        self.assertIs(results["handler"], before_handler)


if __name__ == "__main__":
    unittest.main()

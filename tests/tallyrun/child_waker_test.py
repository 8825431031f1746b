"""The local engine's wait between polls: it ends when a child exits (or a
signal arrives), not only when its timeout passes, and it leaves the
process's signal set-up as it found it."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts"))

from tallyrun_lib import engine_local  # noqa: E402

# A timeout no wake should need: wait's result says which ended it.
LONG = 30.0


class WakesOnAChildsExit(unittest.TestCase):
    def test_an_exit_during_the_wait_ends_it(self):
        waker = engine_local.ChildExitWaker()
        try:
            child = subprocess.Popen(["sleep", "0.2"])
            while child.poll() is None:
                self.assertTrue(waker.wait(LONG), "the wait ran out before the child exited")
        finally:
            waker.close()

    def test_an_exit_before_the_wait_is_not_missed(self):
        # The child is gone before wait is called (between a poll and the
        # wait, in the engine's loop): the byte it left ends the wait at once.
        waker = engine_local.ChildExitWaker()
        try:
            child = subprocess.Popen(["true"])
            os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)  # exited, not yet reaped
            self.assertTrue(waker.wait(LONG))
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
            self.assertTrue(waker.wait(LONG))
            timer.join()
        finally:
            waker.close()
            signal.signal(signal.SIGUSR1, previous)

    def test_a_wake_takes_every_byte_left(self):
        # Several exits before one wait: all their bytes go with it, so the
        # next wait does not end at once for an exit already seen.
        waker = engine_local.ChildExitWaker()
        try:
            os.write(waker.pipe[1], b"\x11\x11\x11")
            self.assertTrue(waker.wait(LONG))
            with self.assertRaises(BlockingIOError):
                os.read(waker.pipe[0], 1)
        finally:
            waker.close()

    def test_the_timeout_ends_a_wait_with_nothing_to_wake_it(self):
        # In a process of its own, where no other child of the tests can
        # exit and wake it.
        scripts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
        out = subprocess.run([sys.executable, "-c", textwrap.dedent("""
            import sys
            sys.path.insert(0, %r)
            from tallyrun_lib import engine_local
            waker = engine_local.ChildExitWaker()
            print(waker.wait(0.1))
            waker.close()
            """ % scripts)], stdout=subprocess.PIPE, text=True, check=True).stdout
        self.assertEqual(out, "False\n")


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
            results["woken"] = waker.wait(0.1)
            results["handler"] = signal.getsignal(signal.SIGCHLD)
            waker.close()

        before_handler = signal.getsignal(signal.SIGCHLD)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        self.assertFalse(results["woken"], "no wakeup pipe away from the main thread")
        self.assertIs(results["handler"], before_handler)


if __name__ == "__main__":
    unittest.main()

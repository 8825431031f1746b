"""The progress line on a terminal and the messages printed while it is
shown: a stop or an error starts on a line of its own."""

import io
import os
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts"))

from tallyrun_lib import progress, runner  # noqa: E402


class MessagesOverTheProgressLine(unittest.TestCase):
    def test_a_stop_message_clears_the_line_first(self):
        terminal = io.StringIO()
        bar = progress.Progress(10.0, stream=terminal, terminal=True)
        bar.step_started("generate", 4)
        bar.job_done(1.0)
        self.assertTrue(terminal.getvalue().endswith(bar.line()), "the line is shown, unended")
        with mock.patch.object(sys, "stderr", terminal):
            runner.say("stopped by SIGINT")
        # The progress text is wiped (carriage return, erase to end of line)
        # before the message, which therefore begins the line.
        self.assertTrue(terminal.getvalue().endswith(bar.line() + "\r\033[Ktallyrun: stopped by "
                                                     "SIGINT\n"), repr(terminal.getvalue()[-120:]))

    def test_nothing_added_when_no_line_is_shown(self):
        log = io.StringIO()
        bar = progress.Progress(10.0, stream=log, terminal=False)
        bar.step_started("generate", 4)
        with mock.patch.object(sys, "stderr", log):
            runner.say("stopped by SIGTERM")
        self.assertEqual(log.getvalue(), "tallyrun: generate: 4 jobs\ntallyrun: stopped by SIGTERM\n")


class QuietAndVerbose(unittest.TestCase):
    def run_steps(self, **kind):
        out = io.StringIO()
        bar = progress.Progress(4.0, stream=out, terminal=kind.pop("terminal", False), **kind)
        bar.step_started("generate", 2)
        bar.job_done(1.0, "generate alphabet 2", 0.25)
        bar.job_done(3.0, "generate alphabet 1", 1.5)
        bar.step_done(2.0)
        return out.getvalue()

    def test_quiet_prints_nothing_and_verbose_a_line_per_job(self):
        self.assertEqual(self.run_steps(quiet=True), "")
        self.assertEqual(self.run_steps(quiet=True, terminal=True), "")
        verbose = self.run_steps(verbose=True).splitlines()
        self.assertIn("tallyrun: generate alphabet 2 done in 0.25 s", verbose)
        self.assertIn("tallyrun: generate alphabet 1 done in 1.50 s", verbose)
        plain = self.run_steps()
        self.assertNotIn("alphabet 2 done", plain)
        self.assertIn("tallyrun: generate: 2 jobs", plain)


if __name__ == "__main__":
    unittest.main()

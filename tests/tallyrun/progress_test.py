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


if __name__ == "__main__":
    unittest.main()

"""Unit tests of the Slurm engine's pure parts: --slurm-option on the
command line, MaxArraySize from scontrol, the split of a step's tasks into
arrays, and task states read from sacct's and scontrol's output."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from tallyrun_lib import options  # noqa: E402


class SlurmOption(unittest.TestCase):
    def parse(self, *args):
        return options.parse_command(list(args), 2)[1]

    def test_each_value_is_one_sbatch_argument(self):
        # Every value, whatever it holds ("=", spaces, quotes, a leading
        # dash), reaches sbatch as the one argument the user wrote.
        cases = [
            (["--slurm-option=--time=2:00:00"], ["--time=2:00:00"]),
            (["--slurm-option", "--time=2:00:00"], ["--time=2:00:00"]),
            (["--slurm-option", "--comment=a b=c", "--slurm-option=-p"], ["--comment=a b=c", "-p"]),
            (["--slurm-option=--comment=it's \"x\"; rm -rf /"], ["--comment=it's \"x\"; rm -rf /"]),
            (["--slurm-option", "--slurm-option", "--slurm-option", "--x"], ["--slurm-option", "--x"]),
            ([], []),
        ]
        for extra, expected in cases:
            with self.subTest(extra=extra):
                o = self.parse("40", "--engine", "slurm", *extra)
                self.assertEqual(o.slurm_options, expected)
                self.assertEqual((o.last_n, o.engine), (40, "slurm"))

    def test_refused(self):
        refused = [
            ("40", "--engine", "slurm", "--slurm-option"),
            ("40", "--engine", "slurm", "--slurm-option="),
            ("40", "--engine", "slurm", "--slurm-option", ""),
            ("40", "--slurm-option=--time=5"),  # the local engine has no sbatch
            ("plan", "40", "--slurm-option=--time=5"),
        ]
        for args in refused:
            with self.subTest(args=args):
                with self.assertRaises(options.UsageError) as caught:
                    self.parse(*args)
                self.assertIn("--slurm-option", str(caught.exception))

    def test_in_help(self):
        self.assertIn("--slurm-option ARG", options.HELP)
        self.assertIn("SBATCH_", options.HELP)


if __name__ == "__main__":
    unittest.main()

"""Unit tests of the Slurm engine's pure parts: --slurm-option on the
command line, MaxArraySize from scontrol, the split of a step's tasks into
arrays, and task states read from sacct's and scontrol's output."""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from tallyrun_lib import engine_local, engine_slurm, options, plan, steps  # noqa: E402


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



class ArraySplit(unittest.TestCase):
    def test_max_array_size_from_scontrol(self):
        # Lines as `scontrol show config` prints them ("Name = value",
        # padded); Slurm's default 1001 stands where it does not say.
        config = "Configuration data as of 2024-05-01T10:00:00\nMaxArraySize            = %s\n" \
                 "MaxJobCount             = 10000\n"
        for text, expected in [(config % "4", 4), (config % "100000", 100000), (config % "0", 0),
                               ("MaxJobCount = 5\n", None), (config % "", None), ("", None),
                               ("MaxArraySizeX = 7\n", None)]:
            with self.subTest(text=text):
                self.assertEqual(engine_slurm.parse_max_array_size(text), expected)

    def test_split_covers_every_task_once_below_the_limit(self):
        # Brute force over small sizes: the ranges cover 1 .. count in
        # order, each array's indices 1 .. size stay below MaxArraySize,
        # and no more arrays than needed.
        for max_size in (2, 3, 4, 1001):
            for count in range(1, 40):
                with self.subTest(max_size=max_size, count=count):
                    ranges = engine_slurm.split_arrays(count, max_size)
                    covered = [t for lo, hi in ranges for t in range(lo, hi + 1)]
                    self.assertEqual(covered, list(range(1, count + 1)))
                    self.assertTrue(all(hi - lo + 1 < max_size for lo, hi in ranges))
                    self.assertEqual(len(ranges), -(-count // (max_size - 1)))

    def test_the_users_case(self):
        # 1 553 tasks (the grouping at n = 5000) under the default 1001.
        self.assertEqual(engine_slurm.split_arrays(1553, 1001), [(1, 1000), (1001, 1553)])

    def test_arrays_refused_where_index_1_is_not_allowed(self):
        for max_size in (0, 1):
            with self.assertRaises(engine_slurm.SlurmError):
                engine_slurm.split_arrays(5, max_size)


class TaskStates(unittest.TestCase):
    # sacct -n -P -X -j 101,102 -o JobID,State,ExitCode as its manual gives
    # the fields: array tasks as ArrayJobID_ArrayTaskID, '|' between fields
    # and none at the end, ExitCode as exit:signal, a cancelled job's state
    # followed by "by UID"; tasks that never started in the condensed
    # JOB_[RANGES] form, throttle included.
    SACCT = "\n".join([
        "101_1|COMPLETED|0:0",
        "101_2|TIMEOUT|0:0",
        "101_3|CANCELLED by 0|0:15",
        "101_4|OUT_OF_MEMORY|0:125",
        "101_5|NODE_FAIL|0:0",
        "101_6|FAILED|1:0",
        "102_[1-3,5%2]|CANCELLED by 0|0:0",
        "103|COMPLETED|0:0",
        "101_1.batch|COMPLETED|0:0",
        "",
    ])

    def test_sacct_output(self):
        states = engine_slurm.parse_sacct(self.SACCT)
        self.assertEqual(states, {
            ("101", 1): ("COMPLETED", "0:0"), ("101", 2): ("TIMEOUT", "0:0"),
            ("101", 3): ("CANCELLED", "0:15"), ("101", 4): ("OUT_OF_MEMORY", "0:125"),
            ("101", 5): ("NODE_FAIL", "0:0"), ("101", 6): ("FAILED", "1:0"),
            ("102", 1): ("CANCELLED", "0:0"), ("102", 2): ("CANCELLED", "0:0"),
            ("102", 3): ("CANCELLED", "0:0"), ("102", 5): ("CANCELLED", "0:0")})

    def test_scontrol_output(self):
        # scontrol -o show job: one line per task, a pending rest condensed.
        text = ("JobId=201 ArrayJobId=200 ArrayTaskId=1 JobName=tally-generate JobState=CANCELLED "
                "Reason=None ExitCode=0:15\n"
                "JobId=200 ArrayJobId=200 ArrayTaskId=2-3 JobName=tally-generate JobState=PENDING "
                "Reason=DependencyNeverSatisfied ExitCode=0:0\n")
        self.assertEqual(engine_slurm.parse_scontrol_jobs(text), {
            ("200", 1): ("CANCELLED", "0:15"), ("200", 2): ("PENDING", "0:0"),
            ("200", 3): ("PENDING", "0:0")})

    def test_state_text(self):
        for state, text in [(("TIMEOUT", "0:0"), "TIMEOUT"), (("FAILED", "1:0"), "FAILED, exit code 1"),
                            (("CANCELLED", "0:15"), "CANCELLED, signal 15"),
                            (("OUT_OF_MEMORY", "0:125"), "OUT_OF_MEMORY, signal 125"),
                            (("NODE_FAIL", ""), "NODE_FAIL"), (None, "state unknown")]:
            with self.subTest(state=state):
                self.assertEqual(engine_slurm.state_text(state), text)


class FakeProgress:
    def __init__(self):
        self.done, self.steps = [], []

    def step_started(self, step, count):
        self.steps.append((step, count))

    def job_done(self, cost):
        self.done.append((self.steps[-1][0], cost))

    def log(self, text):
        pass

    def update(self):
        pass


class Results(unittest.TestCase):
    """Results as the driver takes them up while it waits: each item's line
    goes to jobs.tsv once, and its modelled cost to the progress line."""

    def setUp(self):
        self.run_dir = tempfile.mkdtemp()
        os.makedirs(engine_slurm.results_dir(self.run_dir))
        self.ctx = steps.Context(run=self.run_dir, bin="/b", limit=40, start=21)

    def tearDown(self):
        shutil.rmtree(self.run_dir)

    def record(self, step, index, items, done, outcome="ok"):
        lines = [engine_local.joblog_line(steps.make_job(self.ctx, step, item), 1, 1.0, 2.0, 0, "ok")
                 for item in items]
        steps.write_atomically(engine_slurm.result_path(self.run_dir, step, index),
                               json.dumps({"outcome": outcome, "message": "", "done": done,
                                           "lines": lines}))

    def test_lines_and_costs_once_each(self):
        progress = FakeProgress()
        work = [("generate", ["17", "16", "2", "1"]), ("replay", ["17", "16", "2", "1"])]
        tracker = engine_slurm.Results(self.ctx, work, progress)
        tracker.expect(engine_slurm.Array("generate", "7", 1, [["17"], ["16"]]))
        tracker.expect(engine_slurm.Array("generate", "8", 3, [["2", "1"]]))
        tracker.expect(engine_slurm.Array("replay", "9", 1, [["17", "16", "2", "1"]]))
        tracker.start()
        try:
            tracker.poll()
            self.record("generate", 3, ["2"], done=False)     # a task half way
            tracker.poll()
            tracker.poll()
            self.record("generate", 3, ["2", "1"], done=True)
            self.record("generate", 1, ["17"], done=True)
            tracker.poll()
            self.record("replay", 1, ["17", "16"], done=False)
            self.record("generate", 2, ["16"], done=True)
            tracker.poll()
            tracker.poll()
        finally:
            tracker.close()
        with open(os.path.join(self.run_dir, "logs", "jobs.tsv")) as f:
            log = f.read().splitlines()
        self.assertEqual(log[0] + "\n", engine_local.JOBLOG_HEADER)
        self.assertEqual(sorted(tuple(line.split("\t")[:2]) for line in log[1:]),
                         sorted([("generate", "17"), ("generate", "16"), ("generate", "2"),
                                 ("generate", "1"), ("replay", "17"), ("replay", "16")]))
        # The costs come from the plan's model, item by item, each counted
        # under its own step, taken up by step and then task within one look
        # (the last look found generate's task 2 and replay's first items
        # together).
        expected = [("generate", plan.generate_cost(a, 21, 40)) for a in (2, 17, 1, 16)] + \
                   [("replay", plan.replay_cost(a, 21, 40)) for a in (17, 16)]
        self.assertEqual(progress.done, expected)
        self.assertEqual(progress.steps, [("generate", 4), ("replay", 4)])


if __name__ == "__main__":
    unittest.main()

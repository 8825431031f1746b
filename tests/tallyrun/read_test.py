"""Unit tests of how tallyrun reads: count files that are not regular files
or promise more than they hold, plan and show on ranges far beyond any run
(in a child under a 2 GiB address-space limit), counts of a million digits
printed, and the plan of certificates on n-ranges with an n missing."""

import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import contextmanager

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..", "..")
sys.path.insert(0, os.path.join(root, "scripts"))

from tallyrun_lib import countfile, plan, show  # noqa: E402

TALLYRUN = os.path.join(root, "scripts", "tallyrun")
ADDRESS_SPACE = 2 << 30
# Ends a child that hangs or blows up; no answer here needs a tenth of it.
CHILD_SECONDS = 60


def count_file(limit, start, alphabet, counts=None, header=None):
    """A count file built from the layout: header, then n, length and the
    big-endian magnitude per record (arbitrary positive values)."""
    data = b"TQ8COUNT" + struct.pack("<4I", *(header or (1, limit, start, alphabet)))
    for n in range(countfile.effective_start(alphabet, start), limit + 1):
        value = (counts or {}).get(n, 300 + n * 1000 + alphabet)
        magnitude = value.to_bytes((value.bit_length() + 7) // 8, "big")
        data += struct.pack("<2I", n, len(magnitude)) + magnitude
    return data


class Timeout(Exception):
    pass


@contextmanager
def alarm(seconds):
    """Raises Timeout in a call that blocks longer than seconds (os.open of a
    FIFO that waits for a writer would never return)."""
    def ring(_signum, _frame):
        raise Timeout()
    previous = signal.signal(signal.SIGALRM, ring)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def tallyrun(*args, timeout=CHILD_SECONDS, env=None):
    """(status, stdout, stderr, seconds) of tallyrun in a child limited to
    2 GiB of address space."""
    t0 = time.monotonic()
    p = subprocess.run([sys.executable, TALLYRUN] + list(args), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, preexec_fn=limited, timeout=timeout, env=env)
    return (p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"),
            time.monotonic() - t0)


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run_dir(self, limit=30, start=21, alphabets=None, counts=None):
        """A run directory holding hand-made count files of alphabets 1 .. K(limit)."""
        run = self.path("run")
        os.makedirs(os.path.join(run, "counts"), exist_ok=True)
        for a in alphabets or range(1, countfile.slot_count(limit) + 1):
            with open(os.path.join(run, "counts", countfile.count_file_name(a)), "wb") as f:
                f.write(count_file(limit, start, a, (counts or {}).get(a)))
        return run

    def bin_dir(self):
        """Stand-ins for the programs: plan only checks that they are there."""
        b = self.path("bin")
        for name in ("stagetally", "plaintally", "certmake", "certaudit"):
            os.makedirs(os.path.join(b, name), exist_ok=True)
            program = os.path.join(b, name, name)
            with open(program, "w") as f:
                f.write("#!/bin/sh\nexit 1\n")
            os.chmod(program, 0o755)
        return b


class CountFilesThatAreNotFiles(TempDir):
    def test_not_regular_missing_and_overpromising(self):
        # What the check says of each entry at a count file's name; none is read.
        os.mkfifo(self.path("fifo"))
        os.symlink("/dev/zero", self.path("zero"))
        os.symlink(self.path("fifo"), self.path("link to fifo"))
        os.mkdir(self.path("dir"))
        os.symlink(self.path("dir"), self.path("link to dir"))
        os.symlink(self.path("absent"), self.path("dangling"))
        with open(self.path("far limit"), "wb") as f:
            # Limit 2^32 - 1 over 34 bytes (one record of n = 21): the header
            # promises four billion records.
            f.write(count_file(21, 21, 1, header=(1, 0xFFFFFFFF, 21, 1)))
        with open(self.path("good"), "wb") as f:
            f.write(count_file(30, 21, 9))
        os.symlink(self.path("good"), self.path("link to good"))
        cases = [("fifo", 30, "not a regular file (a FIFO)"),
                 ("link to fifo", 30, "not a regular file (a FIFO)"),
                 ("zero", 30, "not a regular file (a character device)"),
                 ("dir", 30, "not a regular file (a directory)"),
                 ("link to dir", 30, "not a regular file (a directory)"),
                 ("dangling", 30, "missing"),
                 ("absent", 30, "missing"),
                 ("far limit", 0xFFFFFFFF, "cut short (34 bytes cannot hold"),
                 ("good", 30, None),
                 ("link to good", 30, None)]  # merged shards may be links
        for name, limit, expected in cases:
            with self.subTest(name):
                alphabet = 9 if name.endswith("good") else 1
                with alarm(10):
                    problem, digest = countfile.check_file(self.path(name), limit, 21, alphabet)
                if expected is None:
                    self.assertIsNone(problem)
                    self.assertEqual(digest, countfile.sha256_hex(count_file(30, 21, 9)))
                else:
                    self.assertTrue(problem.startswith(expected), problem)
                    self.assertIsNone(digest)
        self.assertIsNone(countfile.header_of(self.path("far limit")))
        self.assertIsNone(countfile.header_of(self.path("zero")))
        self.assertEqual(countfile.header_of(self.path("good")), (1, 30, 21, 9))

    def test_streamed_check_agrees_with_the_bytes_check(self):
        # The file is checked a piece at a time; the same bytes in memory are
        # checked by the same walk. Cuts at every length and a magnitude
        # longer than a piece (second route: count_file_problem on bytes).
        big = count_file(30, 21, 9, {25: 3 ** 2000000})  # a 396 kB magnitude
        piece, countfile.PIECE = countfile.PIECE, 4096
        self.addCleanup(setattr, countfile, "PIECE", piece)
        for data in [big, big[:-1], big[:24 + 8 + 1000]] + [count_file(30, 21, 9)[:k]
                                                           for k in range(0, 140, 7)]:
            with open(self.path("f"), "wb") as f:
                f.write(data)
            problem, digest = countfile.check_file(self.path("f"), 30, 21, 9)
            self.assertEqual(problem, countfile.count_file_problem(data, 30, 21, 9))
            self.assertEqual(digest, countfile.sha256_hex(data) if problem is None else None)
        problem, counts, digest = countfile.read_counts(self.path("f"), 30, 21, 9,
                                                        lambda n: n == 25)
        with open(self.path("f"), "wb") as f:
            f.write(big)
        problem, counts, digest = countfile.read_counts(self.path("f"), 30, 21, 9,
                                                        lambda n: n in (25, 30))
        self.assertIsNone(problem)
        self.assertEqual(counts, {25: 3 ** 2000000, 30: 300 + 30 * 1000 + 9})
        # The digest of the whole file, as check_file and the replay marker have it.
        self.assertEqual(digest, countfile.sha256_hex(big))

    def test_plan_and_show_with_a_fifo_and_a_dev_zero_link(self):
        run = self.run_dir()
        counts = os.path.join(run, "counts")
        os.unlink(os.path.join(counts, "alphabet_0003.bin"))
        os.mkfifo(os.path.join(counts, "alphabet_0003.bin"))
        os.unlink(os.path.join(counts, "alphabet_0004.bin"))
        os.symlink("/dev/zero", os.path.join(counts, "alphabet_0004.bin"))
        status, out, err, _ = tallyrun("plan", "30", "--run-dir", run, "--bin-dir", self.bin_dir())
        self.assertEqual((status, err), (0, ""))
        self.assertIn("alphabet 4 computed again: not a regular file (a character device)", out)
        self.assertIn("alphabet 3 computed again: not a regular file (a FIFO)", out)
        self.assertIn("generate: 2 alphabets (10 kept)", out)
        status, out, err, _ = tallyrun("show", run, "--alphabet", "2-3", "--n", "30")
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "tallyrun: alphabet 3 (%s/alphabet_0003.bin): not a regular file "
                              "(a FIFO)\n" % counts)
        # Nothing was removed by a plan or a show.
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(counts, "alphabet_0003.bin")).st_mode))


class BeyondAnyRun(TempDir):
    """Every accepted number answered in bounded memory: an answer or one line
    within the child's time, never a traceback."""

    def one_line_or_answer(self, args, status_wanted, phrase):
        status, out, err, _ = tallyrun(*args)
        self.assertNotIn("Traceback", err)
        self.assertEqual(status, status_wanted, err)
        if status:
            self.assertEqual(err.count("\n"), 1, err)
            self.assertIn(phrase, err)
        else:
            self.assertIn(phrase, out)
        return out

    def test_plan_of_the_largest_last_n(self):
        b = self.bin_dir()
        run = self.run_dir()
        for args, phrase in [
            (("plan", "2147483645", "--run-dir", self.path("new"), "--bin-dir", b,
              "--make-certificates"), "generate: 1073741820 alphabets (0 kept)"),
            # Files of another range on disk: each named, the rest counted.
            (("plan", "2147483645", "--run-dir", run, "--bin-dir", b, "--jobs", "3"),
             "alphabet 12 computed again: from another range (limit 30, start 21)"),
            (("plan", "2147483645", "--run-dir", run, "--bin-dir", b, "--alphabets",
              "1-1073741820", "--no-replay"), "replay: skipped"),
        ]:
            with self.subTest(args=args[2:]):
                out = self.one_line_or_answer(args, 0, phrase)
                self.assertIn("n = 21 .. 2147483645, alphabets 1 .. 1073741820", out)
                self.assertLess(out.count("\n"), 40)

    def test_show_of_ranges_beyond_the_run(self):
        run = self.run_dir()
        far = self.path("far")
        os.makedirs(os.path.join(far, "counts"))
        with open(os.path.join(far, "counts", "alphabet_0001.bin"), "wb") as f:
            f.write(count_file(21, 21, 1, header=(1, 0xFFFFFFFF, 21, 1)))
        for args, status, phrase in [
            (("show", run, "--n", "30-2147483645", "--alphabet", "12"), 1,
             "n = 31 lies outside this run's n = 21 .. 30"),
            (("show", run, "--n", "30", "--alphabet", "12-100000000000", "12"), 1,
             "alphabet 13 has no count up to n = 30"),
            (("show", run, "--n", "30", "--alphabet", "12", "1-12"), 0,
             "12  30  none          30312"),
            (("show", run, "--n", "29-2147483645"), 1,
             "n = 31 lies outside this run's n = 21 .. 30"),
            (("show", run, "--alphabet", "1-100000000000"), 1,
             "alphabet 13 has no count up to n = 30 (the largest is 12)"),
            (("show", run, "--alphabet", "11-100000000000", "--n", "30"), 1,
             "alphabet 13 has no count up to n = 30"),
            (("show", far, "--n", "21-2147483645"), 1, "no readable count file in"),
        ]:
            with self.subTest(args=args[2:]):
                self.one_line_or_answer(args, status, phrase)

    def test_show_table_of_ranges(self):
        # Rows of overlapping and repeated ranges, each once, in order; an
        # alphabet asked for and absent is named before a later present one.
        run = self.run_dir(alphabets=[1, 2, 3, 5])
        rows = show.rows_of(_ShowOptions(run, ns=[(29, 30), (30, 30), (21, 21)],
                                         alphabets=[(2, 3), (1, 2)]))
        self.assertEqual([(a, n) for a, n, *_ in rows],
                         [(1, 21), (1, 29), (1, 30), (2, 21), (2, 29), (2, 30), (3, 21), (3, 29),
                          (3, 30)])
        self.assertEqual(rows[0][2], 300 + 21 * 1000 + 1)
        for alphabets, message in [([(2, 5)], "alphabet 4: missing"),
                                   ([(5, 5), (4, 4)], "alphabet 4: missing"),
                                   ([(6, 6)], "alphabet 6: missing"),
                                   ([(5, 13)], "alphabet 6: missing")]:
            with self.subTest(alphabets=alphabets):
                with self.assertRaises(show.ShowError) as caught:
                    show.rows_of(_ShowOptions(run, alphabets=alphabets))
                self.assertEqual(str(caught.exception), message)


class _ShowOptions:
    def __init__(self, run_dir, ns=None, alphabets=None, format="text"):
        self.run_dir, self.ns, self.alphabets, self.format = run_dir, ns or [], alphabets or [], format


class BigCounts(TempDir):
    def test_a_count_of_a_million_digits_is_printed(self):
        # Expected texts by construction: 10^999999 + 12345 and 7 repeated
        # 999 999 times ((10^k - 1) / 9 * 7). Python's own int-to-text is
        # quadratic; the child keeps the interpreter's digit limit of 4300
        # (from 3.11 on), so that printing through it fails here whatever
        # the machine's speed, instead of only taking longer.
        first = 10 ** 999999 + 12345
        second = (10 ** 999999 - 1) // 9 * 7
        run = self.run_dir(limit=22, alphabets=[1], counts={1: {21: first, 22: second}})
        status, out, err, seconds = tallyrun("show", run, "--format", "csv",
                                             env=dict(os.environ, PYTHONINTMAXSTRDIGITS="4300"))
        # Nothing here was replayed or audited, which show says in one line.
        self.assertEqual((status, err.count("\n")), (0, 1), err)
        lines = out.split("\n")
        self.assertEqual(lines[0], "alphabet,n,count,checked")
        self.assertEqual(lines[1], "1,21,1" + "0" * (999999 - 5) + "12345,none")
        self.assertEqual(lines[2], "1,22," + "7" * 999999 + ",none")
        self.assertEqual(lines[3:], [""])


class Ranges(unittest.TestCase):
    def test_certificate_ranges_with_an_n_missing(self):
        # A range is complete only when every n of lo .. hi, both ends
        # included, has a good certificate (the expected lists are read off
        # the table: the ranges holding a missing n).
        ranges = [(31, 40), (21, 30), (41, 41)]
        every = list(range(21, 42))
        for missing, expected in [
            ([], []),
            ([30], [(21, 30)]),           # the last n of a range
            ([40], [(31, 40)]),           # the last n of the highest wide range
            ([41], [(41, 41)]),           # a range of one n
            ([21], [(21, 30)]),           # the first n
            ([31, 30], [(31, 40), (21, 30)]),
            (every, ranges),
        ]:
            with self.subTest(missing=missing):
                good = [n for n in every if n not in missing]
                self.assertEqual(plan.certificate_ranges_to_make(ranges, good), expected)
        # Certificates outside the ranges make up for none inside.
        self.assertEqual(plan.certificate_ranges_to_make([(21, 30)], list(range(21, 30)) + [31]),
                         [(21, 30)])

    def test_n_ranges_by_bisection_equal_the_step_by_step_cut(self):
        # Second route: the range boundaries found one n at a time.
        def stepwise(first, last, pieces, minimum):
            cost, ranges, hi = plan.audit_cost, [], last
            target = cost(first, last) / max(1, pieces)
            while hi >= first:
                lo = hi
                while lo > first and (hi - lo + 1 < minimum or cost(lo, hi) < target):
                    lo -= 1
                if lo - first < minimum:
                    lo = first
                ranges.append((lo, hi))
                hi = lo - 1
            return sorted(ranges, key=lambda r: cost(*r), reverse=True)
        for first, last, pieces, minimum in [(21, 21, 8, 10), (21, 22, 8, 1), (21, 30, 8, 10),
                                             (21, 31, 2, 10), (21, 60, 8, 10), (21, 300, 1, 10),
                                             (100, 2000, 48, 10), (25, 5000, 3, 1),
                                             (21, 2000, 8, 10)]:
            with self.subTest(first=first, last=last, pieces=pieces, minimum=minimum):
                self.assertEqual(plan.n_ranges(first, last, pieces, minimum=minimum),
                                 stepwise(first, last, pieces, minimum))

    def test_n_ranges_of_the_largest_last_n(self):
        calls = []

        def cost(lo, hi):
            calls.append(1)
            return plan.audit_cost(lo, hi)
        ranges = plan.n_ranges(21, 2147483645, 8, cost)
        self.assertEqual(sorted(n for r in ranges for n in r)[0::2 * len(ranges) - 1],
                         [21, 2147483645])
        covered = sorted(ranges)
        self.assertTrue(all(a[1] + 1 == b[0] for a, b in zip(covered, covered[1:])))
        self.assertLess(len(calls), 2000)  # logarithmic, not a step per n

    def test_range_sums_against_the_exact_sums(self):
        # Second route: the sum term by term (K(200000) = 99997 terms).
        last = 200000
        top = plan.slot_count(last)
        for name, f in [
            ("generate, start 21", lambda a: plan.generate_cost(a, 21, last)),
            ("generate, start 150001", lambda a: plan.generate_cost(a, 150001, last)),
            ("count file bytes", lambda a: plan.count_file_bytes(a, 21, last)),
        ]:
            with self.subTest(name):
                exact = sum(f(a) for a in range(1, top + 1))
                self.assertAlmostEqual(plan.range_sum(f, 1, top) / exact, 1.0, delta=1e-6)
        self.assertEqual(plan.range_sum(lambda a: a, 5, 4100), sum(range(5, 4101)))
        self.assertEqual(plan.range_sum(lambda a: a, 7, 6), 0)

    def test_ranges_without(self):
        # Worked by hand: the values of low .. high that taken lacks.
        for low, high, taken, expected in [
            (1, 12, [], [(1, 12)]),
            (1, 12, [1, 12], [(2, 11)]),
            (1, 12, [3, 4, 7], [(1, 2), (5, 6), (8, 12)]),
            (1, 3, [1, 2, 3], []),
            (5, 8, [1, 6, 20], [(5, 5), (7, 8)]),
            (1, 1073741820, [12], [(1, 11), (13, 1073741820)]),
        ]:
            self.assertEqual(plan.ranges_without(low, high, taken), expected)
        self.assertEqual(plan.merged([(5, 9), (1, 2), (3, 3), (8, 12), (20, 20)]),
                         [(1, 3), (5, 12), (20, 20)])


if __name__ == "__main__":
    unittest.main()

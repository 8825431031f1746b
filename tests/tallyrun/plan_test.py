"""Unit tests of tallyrun's pure parts: alphabets and effective starts, the
count-file check and the keep/redo decisions, n-range splitting, Slurm
grouping and the validation of the command line."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from tallyrun_lib import countfile, options, plan  # noqa: E402


def count_file(limit, start, alphabet, counts=None, header=None):
    """A count file built by hand from the layout: header, then n, length and
    big-endian magnitude per record (values are arbitrary positive numbers)."""
    data = b"TQ8COUNT" + struct.pack("<4I", *(header or (1, limit, start, alphabet)))
    e = countfile.effective_start(alphabet, start)
    for n in range(e, limit + 1):
        value = (counts or {}).get(n, 300 + n * 1000)
        magnitude = value.to_bytes((value.bit_length() + 7) // 8, "big")
        data += struct.pack("<2I", n, len(magnitude)) + magnitude
    return data


class Alphabets(unittest.TestCase):
    def test_slot_count_and_alphabet_lists(self):
        # K(n) = floor((n - 7) / 2) + 1; the alphabets come largest first.
        for last_n, shard, expected in [
            (21, None, [8, 7, 6, 5, 4, 3, 2, 1]),
            (22, None, [8, 7, 6, 5, 4, 3, 2, 1]),
            (23, None, [9, 8, 7, 6, 5, 4, 3, 2, 1]),
            (40, (3, 5), [5, 4, 3]),
            (40, (17, 17), [17]),
        ]:
            self.assertEqual(plan.alphabets_to_compute(last_n, shard), expected)
        self.assertEqual(plan.slot_count(60), 27)
        self.assertEqual(plan.slot_count(2000), 997)

    def test_effective_start(self):
        # max(start, 2a + 5), and start itself for alphabet 1 (worked cases of the format).
        for alphabet, start, expected in [(1, 21, 21), (1, 30, 30), (8, 21, 21), (9, 21, 23),
                                          (12, 21, 29), (12, 40, 40), (20, 21, 45)]:
            self.assertEqual(countfile.effective_start(alphabet, start), expected)
        self.assertEqual(plan.record_count(20, 21, 30), 0)
        self.assertEqual(plan.record_count(9, 21, 27), 5)


class CountFileCheck(unittest.TestCase):
    limit, start, alphabet = 30, 21, 9  # records n = 23 .. 30

    def problem(self, data):
        return countfile.count_file_problem(data, self.limit, self.start, self.alphabet)

    def test_valid_files_pass(self):
        self.assertIsNone(self.problem(count_file(30, 21, 9)))
        self.assertIsNone(self.problem(count_file(30, 21, 9, {23: 1, 24: 255, 25: 256, 26: 2**4000})))
        # Alphabet 20 has no n up to 30: the header alone is the whole file.
        self.assertIsNone(countfile.count_file_problem(count_file(30, 21, 20), 30, 21, 20))

    def test_damaged_foreign_and_partial_files_are_caught(self):
        good = count_file(30, 21, 9)
        first = 24  # the record of n = 23
        cases = {
            "missing": None,
            "empty": b"",
            "cut inside the header": good[:20],
            "header only": good[:24],
            "cut inside a record's words": good[:first + 5],
            "cut inside a magnitude": good[:-1],
            "cut after the first record": good[:first + 10],  # 23300 takes 2 bytes
            "the last record missing": good[:-10],  # 30300 takes 2 bytes
            "cut to 100 bytes": good[:100],
            "wrong magic": b"TQ8COUNX" + good[8:],
            "version 2": count_file(30, 21, 9, header=(2, 30, 21, 9)),
            "another alphabet's file": count_file(30, 21, 10),
            "another limit": count_file(31, 21, 9),
            "another start": count_file(30, 22, 9),
            "a trailing byte": good + b"\x00",
            "an extra record": good + struct.pack("<2I", 31, 1) + b"\x05",
            "length 0": good[:first + 4] + struct.pack("<I", 0) + good[first + 8:],
            "leading zero byte": good[:first + 8] + b"\x00" + good[first + 9:],
            "n out of order": good[:first] + struct.pack("<I", 24) + good[first + 4:],
            "a skipped n": good[:first] + good[first + 10:],
            "a length past the end": good[:first + 4] + struct.pack("<I", 10**6) + good[first + 8:],
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.assertIsNotNone(self.problem(data))

    def test_a_flipped_magnitude_bit_passes_the_structure(self):
        # Only a replay marker's digest catches it; the decision below relies on that.
        good = count_file(30, 21, 9)
        flipped = good[:-1] + bytes([good[-1] ^ 1])
        self.assertIsNone(self.problem(flipped))
        self.assertNotEqual(countfile.sha256_hex(good), countfile.sha256_hex(flipped))

    def test_counts_read_back(self):
        values = {23: 1, 24: 255, 25: 256, 26: 7**300}
        counts = countfile.counts_of(count_file(30, 21, 9, values))
        self.assertEqual(sorted(counts), list(range(23, 31)))
        for n, v in values.items():
            self.assertEqual(counts[n], v)


class KeepOrRedo(unittest.TestCase):
    def test_decisions(self):
        # (problem, marker, digest) -> decision; a marker names the digest the replay verified.
        for problem, marker, digest, expected in [
            (None, None, "d1", "keep"),
            (None, "d1", "d1", "keep"),
            (None, "d0", "d1", "redo"),       # changed since it was cross-checked
            ("cut short at n = 25", None, None, "redo"),
            ("cut short at n = 25", "d1", None, "redo"),
            ("missing", None, None, "redo"),
            ("from another range (limit 31, start 21)", None, None, "redo"),
        ]:
            with self.subTest(problem=problem, marker=marker):
                self.assertEqual(plan.count_file_decision(problem, marker, digest)[0], expected)

    def test_replay_needed(self):
        for decision, marker, digest, expected in [
            ("keep", "d1", "d1", False), ("keep", None, "d1", True), ("keep", "d0", "d1", True),
            ("redo", "d1", None, True), ("redo", None, None, True)]:
            self.assertEqual(plan.replay_needed(decision, marker, digest), expected)

    def test_a_mismatch_needs_two_complete_valid_files(self):
        self.assertEqual(plan.replay_verdict(None, None, True), "match")
        self.assertEqual(plan.replay_verdict(None, None, False), "mismatch")
        for counts_problem, replay_problem in [("cut short at n = 23", None),
                                               (None, "cut short at n = 23"),
                                               (None, "missing")]:
            verdict = plan.replay_verdict(counts_problem, replay_problem, False)
            self.assertNotIn(verdict, ("match", "mismatch"))

    def test_stale_certificates(self):
        # Alphabet a contributes to every n >= e(a); alphabet 1 to all of them.
        self.assertIsNone(plan.stale_certificate_start([], 21, 60))
        self.assertEqual(plan.stale_certificate_start([12, 20], 21, 60), 29)
        self.assertEqual(plan.stale_certificate_start([1, 12], 21, 60), 21)
        self.assertIsNone(plan.stale_certificate_start([30], 21, 60))  # e(30) = 65 > 60


class Ranges(unittest.TestCase):
    def test_ranges_cover_the_range_once(self):
        for first, last, pieces in [(21, 21, 8), (21, 30, 8), (21, 60, 8), (21, 2000, 8),
                                    (100, 2000, 48), (21, 300, 1)]:
            with self.subTest(first=first, last=last, pieces=pieces):
                ranges = plan.n_ranges(first, last, pieces)
                covered = sorted(n for lo, hi in ranges for n in range(lo, hi + 1))
                self.assertEqual(covered, list(range(first, last + 1)))
                if last - first + 1 >= 10:
                    self.assertTrue(all(hi - lo + 1 >= 10 for lo, hi in ranges))
                self.assertLessEqual(len(ranges), pieces + 1)
                costs = [plan.audit_cost(lo, hi) for lo, hi in ranges]
                self.assertEqual(costs, sorted(costs, reverse=True))

    def test_pieces_are_cut_where_the_index_would_dominate(self):
        # Expected from the model's own figures: limits 60 and 1000 have an
        # index cheaper than a process start and keep every piece; the index
        # of limit 2000 is cheap (0.09 s against 114 s of audit), so 8 pieces
        # stay, 400 do not; at 5000 and 10000 it walks records by position.
        for last, asked in [(60, 8), (1000, 8), (2000, 8), (2000, 400), (5000, 8), (5000, 400),
                            (10000, 400), (100000, 400)]:
            with self.subTest(last=last, asked=asked):
                pieces = plan.affordable_pieces(21, last, asked)
                self.assertGreaterEqual(pieces, 1)
                self.assertLessEqual(pieces, asked)
                index = plan.index_cost(21, last)
                per_range = plan.audit_cost(21, last) / pieces
                if index < plan.INDEX_NEGLIGIBLE_SECONDS:  # small runs keep their pieces
                    self.assertEqual(pieces, asked)
                if pieces < asked:  # cut: every range pays 20 times its index
                    if pieces > 1:  # (one range is the least there is)
                        self.assertGreaterEqual(per_range, plan.INDEX_SHARE_INVERSE * index)
                    self.assertLess(plan.audit_cost(21, last) / (pieces + 1),
                                    plan.INDEX_SHARE_INVERSE * index)
        self.assertEqual(plan.affordable_pieces(21, 60, 8), 8)
        self.assertEqual(plan.affordable_pieces(21, 1000, 400), 400)
        self.assertEqual(plan.affordable_pieces(21, 2000, 8), 8)
        self.assertLess(plan.affordable_pieces(21, 2000, 400), 400)
        self.assertLess(plan.affordable_pieces(21, 5000, 400), plan.affordable_pieces(21, 10000, 400))

    def test_makespan_gives_each_job_to_the_first_process_free(self):
        # By hand: 5 and 4 start; 3 joins the 4 (7), 3 the 5 (8), 3 the 7.
        self.assertEqual(plan.makespan([5, 4, 3, 3, 3], 2), 10)
        self.assertEqual(plan.makespan([5, 4, 3, 3, 3], 1), 18)
        self.assertEqual(plan.makespan([5, 4, 3], 7), 5)
        self.assertEqual(plan.makespan([], 3), 0)

    def test_ranges_fill_whole_rounds_of_the_processes(self):
        # From the model: at L = 2000 an index (0.09 s) is affordable 31
        # times, but 31 equal ranges on 15 processes run a third round for
        # one of them; 30 do not. At L = 3000 and 5000 the index (3.9 and
        # 12.4 s) allows 3 and 6 ranges, which leave most of 15 processes
        # idle; one range each finishes soonest.
        for last, most, workers, expected in [(2000, 31, 15, 30), (2000, 8, 2, 8),
                                              (3000, 60, 15, 15), (5000, 60, 15, 15),
                                              (3000, 3, 2, 2), (5000, 6, 2, 6)]:
            with self.subTest(last=last, most=most, workers=workers):
                self.assertEqual(plan.pieces_for_workers(21, last, most, workers), expected)
        index = plan.index_cost(21, 2000)

        def finish(pieces, workers):
            return plan.makespan([plan.audit_cost(lo, hi) + index
                                  for lo, hi in plan.n_ranges(21, 2000, pieces)], workers)
        for most, workers in [(31, 15), (60, 15), (8, 2), (28, 7), (31, 100), (10, 3)]:
            with self.subTest(most=most, workers=workers):
                chosen = plan.pieces_for_workers(21, 2000, most, workers)
                self.assertLessEqual(chosen, most)
                self.assertTrue(chosen == most or chosen % workers == 0)
                candidates = [most] + [k * workers for k in range(1, most // workers + 1)]
                soonest = min(finish(k, workers) for k in candidates)
                self.assertLessEqual(finish(chosen, workers), (1 + plan.PIECES_SLACK) * soonest)
        # An index cheaper than a process start keeps every piece asked for.
        self.assertEqual(plan.pieces_for_workers(21, 1000, 60, 15), 60)
        self.assertEqual(plan.pieces_for_workers(21, 60, 8, 2), 8)

    def test_index_cost_follows_the_walk_of_each_file(self):
        # A limit-2000 directory is read whole (every file under 2 MiB, short
        # records): about 0.09 us a record; limit 5000 mostly by position.
        records = lambda last: sum(plan.record_count(a, 21, last)  # noqa: E731
                                   for a in range(1, plan.slot_count(last) + 1))
        self.assertAlmostEqual(plan.index_cost(21, 2000) / records(2000),
                               plan.INDEX_WHOLE_SECONDS, delta=1e-9)
        self.assertGreater(plan.index_cost(21, 5000) / records(5000),
                           0.9 * plan.INDEX_BY_POSITION_SECONDS)

    def test_high_ranges_are_narrower(self):
        ranges = sorted(plan.n_ranges(21, 2000, 8))
        self.assertGreater(ranges[0][1] - ranges[0][0], ranges[-1][1] - ranges[-1][0])

    def test_slurm_groups(self):
        cost = lambda a: plan.generate_cost(a, 21, 2000)  # noqa: E731
        items = sorted(range(1, 998), key=cost, reverse=True)
        groups = plan.group_by_cost(items, cost)
        budget = cost(items[0])
        self.assertEqual([a for g in groups for a in g], items)
        for g in groups:
            self.assertTrue(len(g) == 1 or sum(map(cost, g)) <= budget)
        self.assertLess(len(groups), len(items))
        self.assertEqual(plan.group_by_cost([], cost), [])
        # Equal costs: as many per group as fit in the costliest one.
        self.assertEqual(plan.group_by_cost([1, 2, 3, 4], lambda _: 1.0), [[1], [2], [3], [4]])
        self.assertEqual(plan.group_by_cost([5, 1, 1, 3], lambda x: x), [[5], [1, 1, 3]])
        # A floor above every cost packs cheap items together up to the floor.
        self.assertEqual(plan.group_by_cost([5, 4, 3, 2, 1], lambda x: x, floor=9), [[5, 4], [3, 2, 1]])

    def test_cost_model_peaks_in_the_middle(self):
        # a * (L - 2a) grows to a maximum near L / 4 and falls towards K(L),
        # where the chain walked before the first n keeps a floor: measured
        # at L = 2000 (a72caa7), alphabets 1, 500 and 997 took 0.054, 0.444
        # and 0.305 s, the middle 8 times the smallest and above the largest.
        costs = [plan.generate_cost(a, 21, 2000) for a in (1, 500, 997)]
        self.assertGreater(costs[1], 5 * costs[0])
        self.assertGreater(costs[1], costs[2])
        self.assertGreater(costs[2], 3 * costs[0])


class CommandLine(unittest.TestCase):
    def parse(self, *args):
        return options.parse_command(list(args), 2)

    def test_refused_command_lines(self):
        refused = [
            (), ("030",), ("099",), ("0",), ("20",), ("4e1",), ("40.0",), ("-40",), (" 40",),
            (str(options.MAX_LAST_N + 1),), ("40", "41"),
            ("40", "--block-size", "0"), ("40", "--block-size", "201"), ("40", "--block-size", "050"),
            ("40", "--start", "021"), ("40", "--start", "20"), ("40", "--start", "41"),
            ("40", "--jobs", "0"), ("40", "--throttle", "0"), ("40", "--retries", "-1"),
            ("40", "--start"), ("40", "--run-dir"), ("40", "--jobs"), ("40", "--start", "--jobs", "2"),
            ("40", "--run-dir", "-x"), ("40", "--run-dir", ""), ("40", "--run-dir", "a\nb"),
            ("40", "--bin-dir", "tab\there"), ("40", "--certificates", "--plot"),
            ("40", "--engine", "pbs"), ("40", "--frobnicate"), ("40", "-j", "0"),
            ("40", "-q", "-v"), ("40", "--plot=yes"), ("40", "--jo", "2"),
            ("40", "--make-certificates", "--certificates", "c"),
            ("40", "--alphabets", "0-3"), ("40", "--alphabets", "3-18"), ("40", "--alphabets", "5-3"),
            ("40", "--alphabets", "3-5", "--make-certificates"),
            ("show",), ("show", "r", "--format", "xml"), ("show", "r", "--n"),
            ("show", "r", "--n", "030"), ("show", "r", "--alphabet", "0"), ("show", "-r"),
        ]
        for args in refused:
            with self.subTest(args=args):
                with self.assertRaises(options.UsageError) as caught:
                    self.parse(*args)
                self.assertNotIn("\n", str(caught.exception))

    def test_messages(self):
        # The words of the messages: those of the hand-written parser this
        # one replaced where they were right (compared case by case), the
        # parser's own cases said in the same style, and a close option
        # suggested.
        cases = [
            ((), "LAST_N is missing (see tallyrun --help)"),
            (("plan",), "LAST_N is missing (see tallyrun plan --help)"),
            (("030",), "LAST_N: '030' has a leading zero; write the decimal number without it"),
            (("-40",), "LAST_N must be a decimal number, not '-40'"),
            (("40", "41"), "unexpected argument '41' (see tallyrun --help)"),
            (("40", "--jobs"), "--jobs needs a value"),
            (("40", "-j"), "--jobs needs a value"),
            (("40", "--start", "--jobs", "2"), "--start needs a value"),
            (("40", "--run-dir", "-x"),
             "--run-dir: '-x' starts with a dash; write ./-x if that is really the name"),
            (("40", "--jbos", "2"), "unknown option '--jbos' (did you mean --jobs? see tallyrun "
                                    "--help)"),
            (("40", "--frobnicate"), "unknown option '--frobnicate' (see tallyrun --help)"),
            (("40", "--plot=yes"), "--plot takes no value, not 'yes'"),
            (("40", "--engine", "pbs"), "--engine is local or slurm, not 'pbs'"),
            (("show", "r", "--format", "xml"), "--format is text, csv or json, not 'xml'"),
            (("show", "r", "--n"), "--n needs a value"),
            (("show",), "RUN_DIR is missing (see tallyrun show --help)"),
            (("40", "--engine", "slurm", "--slurm-option"),
             "--slurm-option needs a non-empty sbatch argument, such as "
             "--slurm-option=--time=2:00:00"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                with self.assertRaises(options.UsageError) as caught:
                    self.parse(*args)
                self.assertEqual(str(caught.exception), message)

    def test_help_of_each_command(self):
        whole = self.parse("--help")[1]
        self.assertIn("options of show:", whole)
        plan_help = self.parse("plan", "--help")[1]
        self.assertTrue(plan_help.startswith("usage: tallyrun plan "), plan_help[:80])
        self.assertIn("--make-certificates", plan_help)
        show_help = self.parse("show", "-h")[1]
        self.assertTrue(show_help.startswith("usage: tallyrun show "), show_help[:80])
        self.assertIn("--plot FILE.png", show_help)
        self.assertNotIn("--make-certificates", show_help)

    def test_accepted_command_lines(self):
        _, o = self.parse("40")
        self.assertEqual((o.last_n, o.start, o.block_size, o.jobs, o.engine, o.replay),
                         (40, 21, 50, 2, "local", True))
        _, o = self.parse("40", "--start", "40", "--block-size", "200", "--jobs", "3",
                          "--retries", "0", "--no-replay", "--engine=slurm", "--throttle", "9")
        self.assertEqual((o.start, o.block_size, o.jobs, o.retries, o.replay, o.engine, o.throttle),
                         (40, 200, 3, 0, False, "slurm", 9))
        for name in ["with space", 'with "quote"', "with 'apostrophe'", "./-dash", "ünïcode"]:
            _, o = self.parse("40", "--run-dir", name)
            self.assertEqual(o.run_dir, name)
        _, o = self.parse("40", "-j", "3", "-q")
        self.assertEqual((o.jobs, o.quiet, o.verbose), (3, True, False))
        _, o = self.parse("40", "--verbose", "--jobs=4")
        self.assertEqual((o.jobs, o.quiet, o.verbose), (4, False, True))
        _, o = self.parse("40", "--alphabets", "3-5")
        self.assertEqual(o.alphabets, (3, 5))
        self.assertEqual(self.parse("plan", "40")[0], "plan")
        self.assertEqual(self.parse("40", "--dry-run")[0], "plan")
        self.assertEqual(self.parse(str(options.MAX_LAST_N))[1].last_n, options.MAX_LAST_N)
        for args in [("--help",), ("-h",), ("40", "--help"), ("030", "-h")]:
            self.assertEqual(self.parse(*args)[0], "help")
        self.assertEqual(self.parse("--version")[0], "version")
        _, s = self.parse("show", "r d", "--n", "21-28", "30", "--alphabet", "2", "--format", "csv")
        self.assertEqual((s.run_dir, s.ns, s.alphabets, s.format),
                         ("r d", [(21, 28), (30, 30)], [(2, 2)], "csv"))

    def test_largest_last_n_keeps_the_septet_end_in_32_bits(self):
        n = options.MAX_LAST_N
        self.assertLessEqual((n // 7 + 1) * 7, 2**31 - 1)
        self.assertGreater(((n + 1) // 7 + 1) * 7, 2**31 - 1)


if __name__ == "__main__":
    unittest.main()

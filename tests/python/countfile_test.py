"""read_count_file and read_count_directory: the values of real count files,
and every damaged file certaudit is tested with, held to certaudit."""

import os
import stat
import threading
import tracemalloc
import unittest
from unittest import mock

import support
from brute import brute_counts
from support import Scratch, header, le32, record, write_bytes

import ordertally
from ordertally import CountFileError


class GeneratorFiles(unittest.TestCase):
    # (limit, start, alphabet): the worked septet of alphabet 2 and its next
    # n; alphabet 1 (every count 1); the first n of alphabet 9 at 23; a
    # skipped first septet (alphabet 12 begins at 29); a start above 21;
    # files of the header only (the effective start beyond limit).
    cases = [(28, 21, 2), (40, 21, 1), (30, 21, 9), (34, 21, 12), (41, 26, 5), (36, 33, 3),
             (22, 21, 10), (30, 21, 20)]

    def test_both_generators_read_as_the_brute_force(self):
        scratch = Scratch(self)
        for limit, start, alphabet in self.cases:
            with self.subTest(limit=limit, start=start, alphabet=alphabet):
                expected = brute_counts(limit, start, alphabet)
                for generator in ("stagetally", "plaintally"):
                    path = scratch / ("%s_%d_%d_%d" % (generator, limit, start, alphabet))
                    support.generate(generator, limit, start, alphabet, path)
                    f = ordertally.read_count_file(path, alphabet)
                    self.assertEqual((f.alphabet, f.limit, f.start), (alphabet, limit, start))
                    self.assertEqual(f.counts, expected, generator)
                    self.assertEqual(list(f.counts), sorted(f.counts))

    def test_worked_values(self):
        # The worked septet of alphabet 2 and the n after it.
        scratch = Scratch(self)
        support.generate("plaintally", 28, 21, 2, scratch / "a2")
        self.assertEqual(list(ordertally.read_count_file(scratch / "a2").counts.values()),
                         [196, 210, 238, 286, 361, 471, 624, 820])

    def test_directory_of_each_generator(self):
        scratch = Scratch(self)
        for generator in ("stagetally", "plaintally"):
            with self.subTest(generator=generator):
                d = support.count_directory(scratch / generator, 31, generator=generator)
                files = ordertally.read_count_directory(d)
                self.assertEqual([f.alphabet for f in files], list(range(1, 14)))
                for f in files:
                    self.assertEqual(f.counts, brute_counts(31, 21, f.alphabet), f.alphabet)
                # A range inside the domain reads alphabets 1 .. K(last_n) only.
                self.assertEqual(len(ordertally.read_count_directory(d, 22, 24)), 9)


def decode_seed(data):
    """The count directory of a fuzz seed of certaudit's count index: byte 0
    gives first_n = 21 + (b & 7), last_n = first_n + ((b >> 3) & 7), bit 6
    the layout; the rest is either the files of alphabets 1, 2, ... joined
    by a separator, or an alphabet and one file replacing that alphabet's
    in a well-formed directory of alphabets 1 .. 15, limit 36, counts
    300 a + n.  Returns (first_n, last_n, {alphabet: bytes})."""
    control = data[0]
    first_n = 21 + (control & 7)
    last_n = first_n + ((control >> 3) & 7)
    if control & 0x40:
        files = {a: good_file(a, 36) for a in range(1, 16)}
        files[1 + data[1] % 15] = data[2:]
    else:
        files = dict(enumerate(data[1:].split(b"\n=next=\n"), 1))
    return first_n, last_n, files


def good_file(alphabet, limit, start=21):
    first = start if alphabet == 1 else max(start, 2 * alphabet + 5)
    return header(limit, start, alphabet) + b"".join(
        record(n, 300 * alphabet + n) for n in range(first, limit + 1))


def write_directory(directory, files):
    os.makedirs(directory)
    for a, data in files.items():
        write_bytes(os.path.join(directory, "alphabet_%04d.bin" % a), data)


def outcome(call):
    """None for a success, or the CountFileError's message."""
    try:
        call()
    except CountFileError as e:
        return str(e)
    return None


class HeldToCertaudit(unittest.TestCase):
    """Every seed of certaudit's count index corpus: the cases of its reader
    table (each file breaking one rule, written there from the table and
    kept equal to it by its own test) and real directories.  certaudit and
    the package are given the same directory and range; certaudit must say
    what the package says, or both accept."""

    def test_every_seed_of_the_count_index_corpus(self):
        corpus = os.path.join(support.FUZZ_CORPUS, "count_index")
        seeds = sorted(os.listdir(corpus))
        self.assertTrue(any(s.startswith("dir_defect_") for s in seeds))
        self.assertTrue(any(s.startswith("one_defect_") for s in seeds))
        scratch = Scratch(self)
        for seed in seeds:
            with self.subTest(seed=seed):
                with open(os.path.join(corpus, seed), "rb") as f:
                    first_n, last_n, files = decode_seed(f.read())
                d = scratch / seed
                write_directory(d, files)
                status, out, message = support.certaudit(d, scratch / (seed + ".q"),
                                                         first_n, last_n)
                read = []
                mine = outcome(lambda: read.extend(
                    ordertally.read_count_directory(d, first_n, last_n)))
                if out.startswith('{"event":"index_ready"'):
                    # Accepted by certaudit, which then stops at the
                    # missing certificate.
                    self.assertIsNone(mine)
                    self.assertIn('"located_counts":%d,' % sum(
                        1 for f in read for n in f.counts if first_n <= n <= last_n), out)
                    self.assertEqual([f.alphabet for f in read],
                                     list(range(1, ordertally.slot_count(last_n) + 1)))
                    for f in read:
                        self.assertEqual(f.counts, counts_of(files[f.alphabet]))
                else:
                    self.assertEqual(status, 1)
                    self.assertEqual(mine, message)
                    if seed.startswith("dir_defect_"):
                        # The table's cases all break a count-file rule.
                        self.assertIsNotNone(mine)

    def test_whole_directory_outside_the_range(self):
        # Every file alike, so only the range check can find it: a start
        # above first_n, a limit below last_n.
        scratch = Scratch(self)
        for name, limit, start in (("start_22", 23, 22), ("limit_22", 22, 21)):
            with self.subTest(name=name):
                d = scratch / name
                write_directory(d, {a: good_file(a, limit, start) for a in range(1, 10)})
                _, _, message = support.certaudit(d, d + ".q", 21, 23)
                self.assertEqual(message, "inconsistent count domains")
                self.assertEqual(outcome(lambda: ordertally.read_count_directory(d, 21, 23)),
                                 message)

    def test_missing_alphabet_1(self):
        # The one case of the table the corpus cannot hold; the directory
        # named as given, a trailing slash kept, as in certaudit's message.
        scratch = Scratch(self)
        os.makedirs(scratch / "counts")
        for given in (scratch / "counts", scratch / "counts" + "/"):
            with self.subTest(given=given):
                _, _, message = support.certaudit(given, scratch / "q", 21, 23)
                self.assertEqual(message, "cannot open count file: " + given + "/alphabet_0001.bin")
                self.assertEqual(outcome(lambda: ordertally.read_count_directory(given)), message)

    def test_unreadable_in_place_of_a_file(self):
        # certaudit opens each of these itself; no permission is readable
        # for root, by both.
        def directory(path):
            os.mkdir(path)

        def dangling_link(path):
            os.symlink(path + ".gone", path)

        def no_permission(path):
            write_bytes(path, good_file(3, 23))
            os.chmod(path, 0)

        scratch = Scratch(self)
        for damage in (directory, dangling_link, no_permission):
            with self.subTest(damage=damage.__name__):
                d = scratch / damage.__name__
                write_directory(d, {a: good_file(a, 23) for a in range(1, 10) if a != 3})
                damage(os.path.join(d, "alphabet_0003.bin"))
                status, out, message = support.certaudit(d, d + ".q", 21, 23)
                mine = outcome(lambda: ordertally.read_count_directory(d, 21, 23))
                if out:
                    self.assertIsNone(mine)
                else:
                    self.assertEqual(mine, message)
                    self.assertEqual(message, "cannot open count file: %s/alphabet_0003.bin" % d)

    def test_far_limit_in_a_small_file(self):
        # A header claiming records up to n = 2^32 - 1 over 46 bytes fails
        # on the bytes there are, with certaudit's message, holding next to
        # nothing; within certaudit's range check it is "inconsistent".
        scratch = Scratch(self)
        top = (1 << 32) - 1
        data = header(top, 21, 1) + record(21, 5) + le32(22) + le32(3) + b"\1"
        write_directory(scratch / "counts", {1: data})
        tracemalloc.start()
        try:
            mine = outcome(lambda: ordertally.read_count_file(scratch / "counts/alphabet_0001.bin"))
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        self.assertEqual(mine, "noncanonical count record")
        self.assertLess(peak, 1 << 16)
        _, _, message = support.certaudit(scratch / "counts", scratch / "q", 21, 21)
        self.assertEqual(outcome(lambda: ordertally.read_count_directory(
            scratch / "counts", 21, 21)), message)


def counts_of(data):
    """The records of a file, decoded here with no check at all."""
    counts, cursor = {}, 24
    while cursor < len(data):
        n, length = int.from_bytes(data[cursor:cursor + 4], "little"), \
            int.from_bytes(data[cursor + 4:cursor + 8], "little")
        counts[n] = int.from_bytes(data[cursor + 8:cursor + 8 + length], "big")
        cursor += 8 + length
    return counts


class OwnChecks(unittest.TestCase):
    """What certaudit's table does not reach: the reader of one file alone,
    and files certaudit would wait on."""

    def test_one_file(self):
        scratch = Scratch(self)
        path = scratch / "a3"
        write_bytes(path, good_file(3, 23))
        self.assertEqual(ordertally.read_count_file(path),
                         ordertally.CountFile(3, 23, 21, {21: 921, 22: 922, 23: 923}))
        # Read for another alphabet, the header is wrong.
        self.assertEqual(outcome(lambda: ordertally.read_count_file(path, 4)), "bad count header")
        # certaudit counts alphabets from 1: a header of alphabet 0 is never
        # one it reads.
        write_bytes(path, header(23, 21, 0) + b"".join(record(n, 7) for n in (21, 22, 23)))
        self.assertEqual(outcome(lambda: ordertally.read_count_file(path)), "bad count header")

    def test_range_certaudit_refuses(self):
        scratch = Scratch(self)
        write_directory(scratch / "counts", {a: good_file(a, 23) for a in range(1, 10)})
        for first_n, last_n in ((20, 23), (23, 22)):
            with self.subTest(first_n=first_n, last_n=last_n):
                _, _, message = support.certaudit(scratch / "counts", scratch / "q",
                                                  first_n, last_n)
                self.assertEqual(message, "bad Euler domain")
                self.assertEqual(outcome(lambda: ordertally.read_count_directory(
                    scratch / "counts", first_n, last_n)), message)

    def test_read_for_the_size_measured_at_opening(self):
        # A file that grows while it is read (the size reported smaller than
        # what is there) is read to the measured size, never past it; one
        # that shrinks (the size reported larger) is a failed read.
        scratch = Scratch(self)
        path = scratch / "a2"
        write_bytes(path, good_file(2, 23))
        real_fstat = os.fstat
        for change, expected in ((-1, "noncanonical count record"), (5, "count read failure")):
            def fstat(fd, change=change):
                fields = list(real_fstat(fd))
                fields[stat.ST_SIZE] += change
                return os.stat_result(fields)
            with self.subTest(change=change), mock.patch("os.fstat", fstat):
                self.assertEqual(outcome(lambda: ordertally.read_count_file(path)), expected)
        self.assertEqual(ordertally.read_count_file(path).counts, {21: 621, 22: 622, 23: 623})

    def test_fifo_and_device_are_refused_at_once(self):
        # certaudit would wait for a FIFO's writer; the reader opens without
        # blocking and refuses what is not a regular file.
        scratch = Scratch(self)
        fifo = scratch / "fifo"
        os.mkfifo(fifo)
        for path in (fifo, os.devnull):
            with self.subTest(path=path):
                result = []
                worker = threading.Thread(
                    target=lambda: result.append(outcome(lambda: ordertally.read_count_file(path))),
                    daemon=True)
                worker.start()
                worker.join(20)
                self.assertFalse(worker.is_alive(), "the reader waits on " + path)
                self.assertEqual(result, ["cannot open count file: " + path])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))


if __name__ == "__main__":
    unittest.main()

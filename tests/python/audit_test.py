"""read_audit_lines on certaudit's own lines: the hashes they carry are the
SHA-256 of the Euler coefficients of the counts read by the package, written
with ordertally.decimal; damaged lines are refused with their number."""

import hashlib
import os
import unittest

import support
from certificate_test import euler_coefficients
from support import Scratch, write_bytes

import ordertally
from ordertally import AuditLineError


def numerator_hash(e, degree):
    # The coefficient of degree i is e[min(i, d - i)]: the vector and its mirror.
    text = "[" + ", ".join(ordertally.decimal(e[min(i, degree - i)])
                           for i in range(degree + 1)) + "]"
    return hashlib.sha256(text.encode("ascii")).hexdigest()


class RealRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch(unittest.TestCase())
        cls.counts = support.count_directory(cls.scratch / "counts", 32)
        cls.q = cls.scratch / "q"
        os.makedirs(cls.q)
        r = support.run([support.program("certmake"), cls.counts, cls.q, "21", "32"])
        assert r.returncode == 0, r.stderr
        # Two runs over parts of the range, one after the other, as tallyrun
        # keeps them.
        cls.parts = []
        for first, last in ((21, 26), (27, 32)):
            status, out, message = support.certaudit(cls.counts, cls.q, first, last)
            assert status == 0, message
            cls.parts.append(out)
        cls.path = cls.scratch / "audit.jsonl"
        write_bytes(cls.path, "".join(cls.parts).encode())

    @classmethod
    def tearDownClass(cls):
        import shutil
        shutil.rmtree(cls.scratch.path, True)

    def test_lines_of_every_n_and_both_index_lines(self):
        log = ordertally.read_audit_lines(self.path)
        self.assertEqual(list(log.lines), list(range(21, 33)))
        # Located counts: the sum of K(n) over each part's n.
        self.assertEqual([i.located_counts for i in log.index_lines],
                         [sum(ordertally.slot_count(n) for n in range(21, 27)),
                          sum(ordertally.slot_count(n) for n in range(27, 33))])
        by_alphabet = {f.alphabet: f.counts for f in ordertally.read_count_directory(self.counts)}
        for n, line in log.lines.items():
            with self.subTest(n=n):
                self.assertEqual(line.h_sha256,
                                 numerator_hash(euler_coefficients(by_alphabet, n), n - 7))
                self.assertIs(line.literal_Q_inverse_match, True)
                self.assertIsInstance(line.work_seconds, (int, float))

    def test_damaged_lines(self):
        lines = "".join(self.parts).splitlines(True)
        index, first = lines[0], lines[1]   # the index line, then n = 21
        self.assertTrue(first.startswith('{"n":21,'))
        hash_at = first.index('"h_sha256":"') + len('"h_sha256":"')
        # (name, text, number of the bad line, words of the message)
        cases = [
            ("cut_last_line", index + first[:-1], 2, "not ended by a line feed"),
            ("cut_inside", index + first[:40] + "\n", 2, "not a JSON object"),
            ("empty_line", index + "\n" + first, 2, "not a JSON object"),
            ("array", index + "[21]\n", 2, "not a JSON object"),
            ("repeated_n", index + first + first, 3, "n=21 repeated"),
            ("n_as_float", first.replace('"n":21,', '"n":21.0,'), 1, "n is not an integer"),
            ("n_as_string", first.replace('"n":21,', '"n":"21",'), 1, "n is not an integer"),
            ("degree_of_another_n", first.replace('"degree":14,', '"degree":15,'), 1,
             "do not belong"),
            ("subtractions", first.replace('"coefficient_subtractions":154,',
                                           '"coefficient_subtractions":155,'), 1,
             "coefficient_subtractions"),
            ("no_match", first.replace(":true,", ":false,"), 1, "literal_Q_inverse_match"),
            ("short_hash", first.replace('"h_sha256":"', '"h_sha256":"0'), 1, "h_sha256"),
            ("upper_case_hash", first[:hash_at] + "A" + first[hash_at + 1:], 1, "h_sha256"),
            ("nan_seconds", first[:first.index('"cpu_seconds":')] + '"cpu_seconds":NaN}\n', 1,
             "not a JSON object"),
            ("negative_seconds", first[:first.index('"cpu_seconds":')] + '"cpu_seconds":-1}\n',
             1, "seconds"),
            ("extra_key", first[:-2] + ',"x":1}\n', 1, "keys"),
            ("key_repeated", first[:-2] + ',"n":22}\n', 1, "keys"),
            ("keys_reordered", first.replace('{"n":21,"degree":14,', '{"degree":14,"n":21,'), 1,
             "keys"),
            ("other_event", index.replace("index_ready", "index_done"), 1, "unknown event"),
            ("index_bytes", index.replace('"index_bytes":', '"index_bytes":1'), 1,
             "index_bytes"),
            ("not_ascii", index + first.replace('"n"', '"\u00f1"'), 2, "not ASCII"),
        ]
        scratch = Scratch(self)
        for name, text, number, words in cases:
            with self.subTest(name=name):
                path = scratch / name
                write_bytes(path, text.encode("utf-8"))
                with self.assertRaises(AuditLineError) as caught:
                    ordertally.read_audit_lines(path)
                self.assertTrue(str(caught.exception).startswith("audit line %d: " % number),
                                str(caught.exception))
                self.assertIn(words, str(caught.exception))

    def test_empty_file(self):
        scratch = Scratch(self)
        write_bytes(scratch / "empty", b"")
        self.assertEqual(ordertally.read_audit_lines(scratch / "empty"),
                         ordertally.AuditLog([], {}))

    def test_fifo_and_device_refused_at_once(self):
        # A FIFO without a writer would hold a blocking open for ever, and a
        # link to /dev/zero would be read without end; both are refused as
        # not regular files. The alarm turns a hang into a failure.
        import signal
        scratch = Scratch(self)
        os.mkfifo(scratch / "fifo")
        os.symlink("/dev/zero", scratch / "zero")

        def hung(*_):
            raise AssertionError("the reader waited")
        previous = signal.signal(signal.SIGALRM, hung)
        self.addCleanup(signal.signal, signal.SIGALRM, previous)
        for name in ("fifo", "zero"):
            with self.subTest(name=name):
                signal.alarm(10)
                try:
                    with self.assertRaises(OSError) as caught:
                        ordertally.read_audit_lines(scratch / name)
                finally:
                    signal.alarm(0)
                self.assertIn("not a regular file", str(caught.exception))


if __name__ == "__main__":
    unittest.main()

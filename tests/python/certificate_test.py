"""read_certificate: certificates certmake writes read back and expanded to
the Euler coefficients of the counts; every certificate seed of certaudit's
fuzz corpus held to certaudit; names, caps, files certaudit would wait on."""

import gzip
import os
import shutil
import sys
import threading
import unittest
from math import comb

import support
from support import Scratch, write_bytes

import ordertally
from ordertally import CertificateError


def euler_coefficients(counts, n):
    """e_j = sum_k (-1)^k binom(n + 1, k) c_(j-k), c_i the count of alphabet
    i + 1 at n: the n + 1 finite differences, as binomial sums."""
    c = [counts[a][n] for a in range(1, ordertally.slot_count(n) + 1)]
    return [sum((-1) ** k * comb(n + 1, k) * c[j - k] for k in range(j + 1))
            for j in range(len(c))]


def polynomial_product(a, b):
    out = [0] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            out[i + j] += x * y
    return out


def power(p, e):
    out = [1]
    for _ in range(e):
        out = polynomial_product(out, p)
    return out


def palindromic_half(q, degree):
    """Coefficients 0 .. degree // 2 of P(x) = (1 + x)^(d - 2h) sum_k Q_k
    (1 + x)^(2k) x^(h - k), multiplied out term by term."""
    h = degree // 2
    total = [0] * (degree + 1)
    for k, qk in enumerate(q):
        term = [0] * (h - k) + power([1, 1], 2 * k + degree - 2 * h)
        for i, x in enumerate(term):
            total[i] += qk * x
    return total[:h + 1]


def outcome(call):
    try:
        call()
    except CertificateError as e:
        return str(e)
    return None


class MadeByCertmake(unittest.TestCase):
    def test_read_back_and_expanded_to_the_euler_coefficients(self):
        scratch = Scratch(self)
        counts = support.count_directory(scratch / "counts", 34)
        os.makedirs(scratch / "q")
        r = support.run([support.program("certmake"), counts, scratch / "q", "21", "34"])
        self.assertEqual(r.returncode, 0, r.stderr)
        by_alphabet = {f.alphabet: f.counts for f in ordertally.read_count_directory(counts)}
        for n in range(21, 35):
            with self.subTest(n=n):
                c = ordertally.read_certificate(scratch / ("q/q_%04d.json.gz" % n))
                self.assertEqual(c.n, n)
                self.assertEqual(len(c.q), (n - 7) // 2 + 1)
                self.assertEqual(palindromic_half(c.q, n - 7), euler_coefficients(by_alphabet, n))


class HeldToCertaudit(unittest.TestCase):
    """Each certificate seed of certaudit's fuzz corpus (its reader table's
    texts and compressed files, and real certificates) as the certificate
    of n = 21 beside real count files: certaudit rejecting it with a reader
    message means the package says the same; certaudit comparing it (a
    match, or a mismatch of coefficients) means the package read it."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch(unittest.TestCase())
        cls.counts = support.count_directory(cls.scratch / "counts", 21)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch.path, True)

    def certaudit_and_mine(self, name, place):
        q = self.scratch / name
        os.makedirs(q)
        path = os.path.join(q, "q_0021.json.gz")
        place(path)
        status, out, message = support.certaudit(self.counts, q, 21, 21)
        mine = outcome(lambda: ordertally.read_certificate(path))
        return status, out, message, mine

    def test_every_seed_of_the_certificate_corpus(self):
        corpus = os.path.join(support.FUZZ_CORPUS, "certificate")
        seeds = sorted(os.listdir(corpus))
        self.assertTrue(any(s.startswith("gz_") for s in seeds))
        read = 0
        for seed in seeds:
            with self.subTest(seed=seed):
                status, out, message, mine = self.certaudit_and_mine(
                    seed, lambda path: shutil.copyfile(os.path.join(corpus, seed), path))
                if message is None or message.startswith("literal Euler/Q coefficient mismatch"):
                    self.assertIsNone(mine)
                    read += 1
                else:
                    self.assertEqual(mine, message)
        self.assertGreater(read, 0)

    def test_directory_device_and_large_integers(self):
        # A directory: zlib's read fails (EISDIR). /dev/zero: endless
        # zeros, stopped by the cap. A 5000-digit Q_3: far past the 208 bits
        # an integer of n = 21 may have, refused before any expansion.
        big = 7 ** 5916
        places = {
            "directory": (os.mkdir, "Q gzip read failure"),
            "dev_zero": (lambda path: os.symlink("/dev/zero", path), "Q text too large"),
            "five_thousand_digits": (
                lambda path: write_bytes(path, gzip.compress(
                    b"[21, 5, 0, 0, " + ordertally.decimal(big).encode() + b", 0, 0, 0, 1]")),
                "Q coefficient too large"),
        }
        for name, (place, expected) in places.items():
            with self.subTest(name=name):
                status, out, message, mine = self.certaudit_and_mine(name, place)
                self.assertEqual(message, expected)
                self.assertEqual(mine, None if expected.startswith("literal") else expected)
        self.assertEqual(len(ordertally.decimal(big)), 5000)
        # At n = 900 an integer may have 18 003 bits (5 419 digits): the
        # same 5000-digit integer is read exactly (the interpreter's own
        # digit limit is 4300), and 10^5420 (just past 2^18 003) is refused.
        h = (900 - 7) // 2
        row = [5] + [0] * (h - 1) + [1]
        row[3] = big
        path = self.scratch / "q_0900.json.gz"
        write_bytes(path, gzip.compress(("[900, " + ", ".join(
            ordertally.decimal(q) for q in row) + "]").encode()))
        self.assertEqual(ordertally.read_certificate(path).q, row)
        row[3] = 10 ** 5420
        write_bytes(path, gzip.compress(("[900, " + ", ".join(
            ordertally.decimal(q) for q in row) + "]").encode()))
        with self.assertRaises(ordertally.CertificateError) as caught:
            ordertally.read_certificate(path)
        self.assertEqual(str(caught.exception), "Q coefficient too large")

    def test_row_checks_for_n_21(self):
        # The corpus's rows are mostly of n = 11, which n = 21 refuses by its
        # first entry; the checks behind it, on rows of n = 21 (h = 7, so
        # nine entries: n, Q_0 .. Q_7 with Q_7 = 1 and Q_0 > 0).
        rows = [
            ("q0_zero", "[21, 0, 1, 1, 1, 1, 1, 1, 1]", "Q degree or endpoint"),
            ("q0_negative", "[21, -3, 1, 1, 1, 1, 1, 1, 1]", "Q degree or endpoint"),
            ("endpoint_2", "[21, 3, 1, 1, 1, 1, 1, 1, 2]", "Q degree or endpoint"),
            ("too_short", "[21, 3, 1, 1, 1, 1, 1, 1]", "Q degree or endpoint"),
            ("too_long", "[21, 3, 1, 1, 1, 1, 1, 1, 1, 1]", "Q degree or endpoint"),
            ("wrong_n", "[22, 3, 1, 1, 1, 1, 1, 1, 1]", "Q row identity"),
            ("minus_zero_n", "[-21, 3, 1, 1, 1, 1, 1, 1, 1]", "Q row identity"),
            ("accepted", "[021, 3, -0, 1, 1, 1, 1, 1, 1]",
             "literal Euler/Q coefficient mismatch at n=21"),
        ]
        for name, text, expected in rows:
            with self.subTest(name=name):
                status, out, message, mine = self.certaudit_and_mine(
                    "row_" + name, lambda path: write_bytes(path, gzip.compress(text.encode())))
                self.assertEqual(message, expected)
                self.assertEqual(mine, None if expected.startswith("literal") else expected)

    def test_fifo_refused_at_once(self):
        # certaudit's gzopen would wait for a writer.
        path = self.scratch / "q_0021.json.gz"
        os.mkfifo(path)
        result = []
        worker = threading.Thread(target=lambda: result.append(
            outcome(lambda: ordertally.read_certificate(path))), daemon=True)
        worker.start()
        worker.join(20)
        self.assertFalse(worker.is_alive(), "the reader waits on a FIFO")
        self.assertEqual(result, ["cannot open Q coefficient file"])


class Grammar(unittest.TestCase):
    def test_gzip_members_and_what_follows_them(self):
        # zlib reads gzip members one after another and ignores bytes after
        # a member that do not begin another; certaudit reads through zlib.
        # The row is the real certificate of n = 21, so that certaudit
        # passes what it reads.
        scratch = Scratch(self)
        counts = support.count_directory(scratch / "counts", 21)
        os.makedirs(scratch / "made")
        r = support.run([support.program("certmake"), counts, scratch / "made", "21", "21"])
        self.assertEqual(r.returncode, 0, r.stderr)
        with gzip.open(scratch / "made/q_0021.json.gz") as f:
            row = f.read()
        cases = {
            "two_members": (gzip.compress(row[:10]) + gzip.compress(row[10:]), None),
            "garbage_after": (gzip.compress(row) + b"garbage", None),
            "one_byte_after": (gzip.compress(row) + b"\x1f", None),
            "plain_text": (row, None),
            "second_member_cut": (gzip.compress(row[:10]) + gzip.compress(row[10:])[:12],
                                  "Q gzip close failure"),
            "second_member_bad": (gzip.compress(row[:10]) + b"\x1f\x8b\x08" + b"\0" * 20,
                                  "Q gzip read failure"),
        }
        for name, (data, expected) in cases.items():
            with self.subTest(name=name):
                q = scratch / name
                os.makedirs(q)
                write_bytes(os.path.join(q, "q_0021.json.gz"), data)
                status, _, message = support.certaudit(counts, q, 21, 21)
                mine = outcome(lambda: ordertally.read_certificate(
                    os.path.join(q, "q_0021.json.gz")))
                self.assertEqual(mine, expected)
                self.assertEqual(message, expected)
                self.assertEqual(status, 0 if expected is None else 1)

    def test_n_from_the_name(self):
        scratch = Scratch(self)
        row = b"[%d, 1" + b", 0" * 6 + b", 1]"
        # (name, n the name gives or None): certaudit's names are q_, n with
        # at least four digits, .json.gz.
        names = [("q_0021.json.gz", 21), ("q_12345.json.gz", None), ("q_021.json.gz", None),
                 ("q_00021.json.gz", None), ("q_0021.json", None), ("x_0021.json.gz", None)]
        for name, n in names:
            with self.subTest(name=name):
                path = scratch / name
                write_bytes(path, gzip.compress(row % 21))
                if n is None:
                    with self.assertRaises(ValueError):
                        ordertally.read_certificate(path)
                else:
                    self.assertEqual(ordertally.read_certificate(path).n, n)
                # Passed explicitly, n is the one checked against the row.
                self.assertEqual(ordertally.read_certificate(path, 21).q, [1, 0, 0, 0, 0, 0, 0, 1])
                self.assertEqual(outcome(lambda: ordertally.read_certificate(path, 22)),
                                 "Q row identity")

    def test_cap(self):
        # certaudit's cap for n = 21, from its derivation: h = 7, bits =
        # 2*21*4 + 14 + 22 + 4 = 208, so 72 bytes per integer, 2*9*72 + 65536.
        self.assertEqual(ordertally.q_text_cap(21), 66832)
        self.assertEqual(ordertally.q_text_cap(7), 66832)
        scratch = Scratch(self)
        row = b"[21, 1, 0, 0, 0, 0, 0, 0, 1]"
        for pad, expected in ((66832 - len(row), None), (66833 - len(row), "Q text too large")):
            with self.subTest(pad=pad):
                path = scratch / ("pad%d" % pad)
                os.makedirs(path)
                write_bytes(os.path.join(path, "q_0021.json.gz"), gzip.compress(b" " * pad + row))
                self.assertEqual(outcome(lambda: ordertally.read_certificate(
                    os.path.join(path, "q_0021.json.gz"))), expected)


if __name__ == "__main__":
    unittest.main()

"""ordertally.decimal against str() on a table of sizes and boundaries."""

import random
import sys
import unittest

import support  # noqa: F401  (puts the package on the path)

import ordertally


def lift_digit_limit(test):
    # str() is the second route; from 3.11 on it needs the digit limit off.
    if hasattr(sys, "set_int_max_str_digits"):
        old = sys.get_int_max_str_digits()
        sys.set_int_max_str_digits(0)
        test.addCleanup(sys.set_int_max_str_digits, old)


class Decimal(unittest.TestCase):
    def test_equal_to_str(self):
        lift_digit_limit(self)
        rng = random.Random(20)
        values = [0, 1, 9, 10, 255, 256]
        # Around powers of ten and two at the edges of the method: 600 digits
        # and 2^2000 (str() below), 2^128 (the leaves of the split), 4300
        # digits (the interpreter's default limit), and far beyond.
        for k in (19, 38, 39, 600, 602, 603, 604, 4299, 4300, 4301, 20000):
            values += [10 ** k - 1, 10 ** k, 10 ** k + 1]
        for b in (64, 127, 128, 129, 1999, 2000, 2001, 2047, 2048, 4096, 14285, 65536, 200000):
            values += [(1 << b) - 1, 1 << b, (1 << b) + 1]
        # Numbers whose low half is all zeros or has leading zeros in decimal.
        values += [10 ** 5000 * 7, 3 * 10 ** 4000 + 7, (1 << 9000) * 10 ** 2000 + 1]
        for digits in (601, 1000, 4301, 12345, 60000):
            values.append(rng.randrange(10 ** (digits - 1), 10 ** digits))
        for v in values:
            for signed in (v, -v):
                with self.subTest(bits=v.bit_length(), negative=signed < 0):
                    self.assertEqual(ordertally.decimal(signed), str(signed))

    @unittest.skipUnless(hasattr(sys, "set_int_max_str_digits"),
                         "no digit limit before Python 3.11")
    def test_under_the_smallest_digit_limit_which_stays(self):
        v = 7 ** 40000
        lift_digit_limit(self)
        expected = str(v)
        sys.set_int_max_str_digits(640)
        self.assertEqual(ordertally.decimal(v), expected)
        self.assertEqual(sys.get_int_max_str_digits(), 640)
        with self.assertRaises(ValueError):
            str(v)

    def test_integers_only(self):
        self.assertEqual(ordertally.decimal(True), "1")
        for bad in (1.5, "12", None):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    ordertally.decimal(bad)


if __name__ == "__main__":
    unittest.main()

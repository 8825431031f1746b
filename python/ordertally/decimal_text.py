"""Decimal text of big integers in quasi-linear time.

CPython's int-to-str is quadratic in the number of digits, and from 3.11 on it
refuses more than sys.get_int_max_str_digits() digits.  Order counts reach
hundreds of thousands of digits, so `decimal` splits the integer by bits and
rebuilds it in the decimal module (libmpdec), whose multiplication is
quasi-linear and whose text conversion is linear: the integer's value is
assembled as an exact Decimal from halves, hi * 2^w + lo, with the powers of
two memoised.  This is the method of CPython 3.12's _pylong; it is written
out here so that it runs on every version from 3.8 on, and it leaves the
interpreter's digit limit alone.
"""

import decimal as _decimal
import operator

__all__ = ["decimal"]

# Below this many bits str() is used: it is fast there, and at most 603
# digits lie below 2^2000, under the smallest digit limit Python allows (640).
_SMALL_BITS = 2000
# Leaves of the split: Decimal() of an int this small is cheap.
_LEAF_BITS = 128


def decimal(n):
    """The decimal text of the integer n: digits, a leading "-" if n < 0,
    exactly what str(n) gives without a digit limit."""
    # Before Python 3.10 operator.index hands a bool back as it is, whose
    # str() is "True".
    n = int(operator.index(n))
    if n < 0:
        return "-" + decimal(-n)
    if n.bit_length() <= _SMALL_BITS:
        return str(n)
    with _decimal.localcontext() as ctx:
        # Every operation below is exact; a rounding would be a fault, and
        # the trap makes it one.
        ctx.prec = _decimal.MAX_PREC
        ctx.Emax = _decimal.MAX_EMAX
        ctx.Emin = _decimal.MIN_EMIN
        ctx.traps[_decimal.Inexact] = True
        value = _to_decimal(n)
    return str(value)


def _to_decimal(n):
    two = _decimal.Decimal(2)
    powers = {}

    def power_of_two(w):
        # 2^w as a Decimal; the split below asks for w and w + 1 at each
        # level, so the second is one addition away from the first.
        result = powers.get(w)
        if result is None:
            if w <= _LEAF_BITS:
                result = two ** w
            elif w - 1 in powers:
                half = powers[w - 1]
                result = half + half
            else:
                low = w >> 1
                result = power_of_two(low) * power_of_two(w - low)
            powers[w] = result
        return result

    def convert(m, w):
        # m < 2^w
        if w <= _LEAF_BITS:
            return _decimal.Decimal(m)
        low_bits = w >> 1
        high = m >> low_bits
        low = m - (high << low_bits)
        return convert(low, low_bits) + convert(high, w - low_bits) * power_of_two(low_bits)

    return convert(n, n.bit_length())

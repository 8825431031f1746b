#pragma once
// Decimal text of large integers, as mpz_get_str writes it, formed through
// GMP's conversion to base 100. Each base-100 digit is then written as two
// characters from a table, so GMP splits each limb-sized piece into half as
// many digits as in base 10: 1.1 to 1.2 times as fast as mpz_get_str on
// 2 000 to 8 000 bits, the sizes of the Euler and Q coefficients.
#include <gmpxx.h>

#include <cstddef>
#include <vector>

namespace certaudit {

// Working room that conversions share, so that no text allocates its own.
struct DecimalScratch {
    std::vector<mp_limb_t> limbs;      // a copy of the magnitude, which GMP consumes
    std::vector<unsigned char> digits; // its base-100 digits
};

// Characters that write_decimal_magnitude may need for x: at least the
// digits of any magnitude of x's limb count.
std::size_t decimal_room(const mpz_class& x);

// Writes the decimal digits of |x| at out (no sign, no terminating zero;
// "0" for zero), with no leading zero, and returns how many it wrote, at
// most decimal_room(x).
std::size_t write_decimal_magnitude(char* out, const mpz_class& x, DecimalScratch& scratch);

} // namespace certaudit

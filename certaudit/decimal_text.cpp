#include "certaudit/decimal_text.hpp"

#include <algorithm>
#include <cstring>

namespace certaudit {

namespace {

// The base-100 digits a magnitude of `limbs` limbs can take, with the one
// spare that mpn_get_str asks for: log_100(2^64) = 9.633 < 9.64.
std::size_t base_100_room(std::size_t limbs) {
    return limbs * GMP_NUMB_BITS * 964 / 6400 + 2;
}

// "00", "01", ..., "99".
struct DigitPairs {
    char text[200];
    DigitPairs() {
        for (int k = 0; k < 100; ++k) {
            text[2 * k] = static_cast<char>('0' + k / 10);
            text[2 * k + 1] = static_cast<char>('0' + k % 10);
        }
    }
};
const DigitPairs digit_pairs;

} // namespace

std::size_t decimal_room(const mpz_class& x) {
    return 2 * base_100_room(std::max<std::size_t>(mpz_size(x.get_mpz_t()), 1));
}

std::size_t write_decimal_magnitude(char* out, const mpz_class& x, DecimalScratch& scratch) {
    const std::size_t limbs = mpz_size(x.get_mpz_t());
    if (limbs == 0) {
        out[0] = '0';
        return 1;
    }
    // One limb beyond the magnitude, as mpz_get_str gives mpn_get_str.
    scratch.limbs.resize(std::max(scratch.limbs.size(), limbs + 1));
    std::memcpy(scratch.limbs.data(), mpz_limbs_read(x.get_mpz_t()), limbs * sizeof(mp_limb_t));
    scratch.digits.resize(std::max(scratch.digits.size(), base_100_room(limbs)));
    unsigned char* digits = scratch.digits.data();
    const std::size_t count =
        mpn_get_str(digits, 100, scratch.limbs.data(), static_cast<mp_size_t>(limbs));
    // mpn_get_str may leave leading zero digits; x != 0 has a nonzero one.
    std::size_t first = 0;
    while (digits[first] == 0)
        ++first;
    char* at = out;
    // The leading base-100 digit is one decimal digit when it is below 10.
    if (digits[first] < 10)
        *at++ = static_cast<char>('0' + digits[first++]);
    for (std::size_t k = first; k < count; ++k) {
        std::memcpy(at, digit_pairs.text + 2 * digits[k], 2);
        at += 2;
    }
    return static_cast<std::size_t>(at - out);
}

} // namespace certaudit

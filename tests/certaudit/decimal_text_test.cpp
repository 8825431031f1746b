// Decimal text through base 100 against GMP's own decimal text.
#include "certaudit/decimal_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace certaudit;

namespace {

std::string by_gmp(const mpz_class& x) {
    return mpz_class(abs(x)).get_str(10);
}

// The text written into exactly decimal_room(x) bytes, with guard bytes
// after it that must stay untouched.
std::string by_base_100(const mpz_class& x, DecimalScratch& scratch) {
    const std::size_t room = decimal_room(x);
    std::string out(room + 8, '#');
    const std::size_t length = write_decimal_magnitude(out.data(), x, scratch);
    EXPECT_LE(length, room);
    EXPECT_EQ(out.substr(room), std::string(8, '#'));
    return out.substr(0, length);
}

mpz_class power(unsigned long base, unsigned long e) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), base, e);
    return p;
}

} // namespace

// Zero, a one-digit leading base-100 digit and a two-digit one, and the
// values on either side of every power of 10 and of 2^64 up to a few limbs,
// where the count of decimal digits, of base-100 digits or of limbs steps.
TEST(DecimalText, EqualsGmpsTextAtEveryDigitAndLimbBoundary) {
    DecimalScratch scratch;
    std::vector<mpz_class> values = {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000};
    for (unsigned long e = 1; e <= 200; ++e)
        for (const mpz_class& p : {power(10, e), power(2, 64 * ((e + 15) / 16))})
            for (int offset : {-1, 0, 1})
                values.push_back(p + offset);
    for (const mpz_class& x : values) {
        SCOPED_TRACE(by_gmp(x));
        EXPECT_EQ(by_base_100(x, scratch), by_gmp(x));
        EXPECT_EQ(by_base_100(-x, scratch), by_gmp(x)); // the magnitude only
    }
}

// Random sizes from one limb to the widest coefficients of n = 2 000 and
// beyond, with the scratch shared in an order of growing and shrinking sizes.
TEST(DecimalText, EqualsGmpsTextOnRandomValuesOfEverySize) {
    gmp_randclass random(gmp_randinit_mt);
    random.seed(20270104);
    std::mt19937 sizes(7);
    DecimalScratch scratch;
    for (int k = 0; k < 400; ++k) {
        const auto bits = static_cast<unsigned long>(1 + sizes() % 40000);
        // Sparse values too: long runs of zero digits in either base.
        const mpz_class x = k % 3 == 0 ? mpz_class(random.get_z_bits(bits))
                                       : power(10, bits / 4) * (k % 97) + (k % 89);
        SCOPED_TRACE(bits);
        EXPECT_EQ(by_base_100(x, scratch), by_gmp(x));
    }
}

#include "stagetally/septet.hpp"

#include "support/failure.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

using namespace stagetally;

struct QuotientCase {
    long N, S, D;
    const char* outcome; // a decimal value or the failure message
};

class Quotient : public testing::TestWithParam<QuotientCase> {};

// Worked values: gcd(6, 4) = 2 leaves D' = 2 and S' = 3.
INSTANTIATE_TEST_SUITE_P(
    Table, Quotient,
    testing::Values(QuotientCase{10, 6, 4, "15"},
                    QuotientCase{9, 6, 4, "inexact cancelled transfer division"},
                    QuotientCase{-2, 6, 4, "nonpositive order count"},
                    QuotientCase{0, 6, 4, "nonpositive order count"}, QuotientCase{35, 1, 7, "5"},
                    QuotientCase{1, 125, 25, "5"}));

TEST_P(Quotient, ValueOrFailure) {
    const auto& c = GetParam();
    const std::string outcome = c.outcome;
    if (std::isdigit(static_cast<unsigned char>(outcome[0])))
        EXPECT_EQ(quotient(c.N, c.S, c.D), mpz_class(outcome));
    else
        EXPECT_FAILS_WITH(quotient(c.N, c.S, c.D), outcome);
}

namespace {
// Septet 0 of alphabet 2 (q = 5): the window T0..T4 and the fixed images.
struct Alphabet2Septet0 {
    const std::uint64_t q = 5;
    const Vector r = vec({4, 3, 2, 1});
    const Vector Br = apply_B(r, q), B2r = apply_B(Br, q);
    const Vector B2ones = apply_B(apply_B(vec({1, 1, 1, 1}), q), q);
    const FixedImages fixed{r, Br, B2r, B2ones};
    std::array<Stage, 5> S;
    const mpz_class P = 15625; // 5^6
    Alphabet2Septet0() {
        S[0] = Stage{vec({1, 2, 3, 4}), 1, {}};
        for (int j = 1; j < 5; ++j)
            S[j] = advance(S[j - 1], q);
    }
};
} // namespace

TEST(Septet, WorkedNumeratorsOfAlphabet2) {
    const Alphabet2Septet0 f;
    EXPECT_EQ(f.Br, vec({30, 40, 35, 20}));
    EXPECT_EQ(f.B2r, vec({330, 510, 490, 295}));
    EXPECT_EQ(f.B2ones, vec({125, 200, 200, 125}));
    EXPECT_EQ((f.S[2].scale * f.S[1].scale) * f.S[0].scale, 25);
    EXPECT_EQ((f.S[3].scale * f.S[2].scale) * f.S[1].scale, 625);
    // Every numerator is count * D' / S' of its row (S' = 1 throughout):
    // D' = 5^4, 5^4, 5, 5, 5^3, 5^3, 5^4 for counts 196 ... 624.
    const auto N = septet_numerators(f.S, f.fixed);
    const std::array<long, 7> expected{196 * 625, 210 * 625, 238 * 5,  286 * 5,
                                       361 * 125, 471 * 125, 624 * 625};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(N[i], expected[i]) << "offset " << i;
}

// The worked divisors of septet 0 (G = 5^2, H = 5^4, P = 5^6) and its counts
// 196 ... 624 of n = 21 ... 27, all seven from the offsets' own divisors.
TEST(Septet, WorkedDivisorsAndCountsOfAlphabet2) {
    const Alphabet2Septet0 f;
    const SeptetDivisors d = septet_divisors(f.S, f.q, f.P);
    EXPECT_EQ(d.leading_scale, 25);
    EXPECT_EQ(d.trailing_scale, 625);
    const std::array<long, 7> exponents{6, 6, 5, 5, 7, 7, 8};
    for (std::size_t i = 0; i < 7; ++i) {
        mpz_class power;
        mpz_ui_pow_ui(power.get_mpz_t(), 5, static_cast<unsigned long>(exponents[i]));
        EXPECT_EQ(d.denominators[i], power) << "offset " << i;
    }
    const auto N = septet_numerators(f.S, f.fixed);
    const std::array<long, 7> counts{196, 210, 238, 286, 361, 471, 624};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(septet_count(N, d, i), counts[static_cast<std::size_t>(i)]) << "offset " << i;
}

// The denominators and scale products are tied to their offsets: offset 2
// (numerator 238 * 5) fails with P in place of P / q, and with the leading
// scale product in place of the trailing one.
TEST(Septet, OffsetsOwnTheirDenominatorsAndScales) {
    const Alphabet2Septet0 f;
    const auto N = septet_numerators(f.S, f.fixed);
    const mpz_class G = 25, H = 625;
    EXPECT_EQ(quotient(N[2], H, f.P / 5), 238);
    EXPECT_FAILS_WITH(quotient(N[2], H, f.P), "inexact cancelled transfer division");
    EXPECT_FAILS_WITH(quotient(N[2], G, f.P / 5), "inexact cancelled transfer division");
}

// A wrong scale on S3 spoils the trailing scale product: offsets 0 and 1
// (leading product) still give their worked counts, offset 2 fails.
TEST(Septet, WrongTrailingScaleFailsFromOffset2) {
    Alphabet2Septet0 f;
    f.S[3].scale = 1;
    const auto N = septet_numerators(f.S, f.fixed);
    const SeptetDivisors d = septet_divisors(f.S, f.q, f.P);
    EXPECT_EQ(septet_count(N, d, 0), 196);
    EXPECT_EQ(septet_count(N, d, 1), 210);
    EXPECT_FAILS_WITH(septet_count(N, d, 2), "inexact cancelled transfer division");
}

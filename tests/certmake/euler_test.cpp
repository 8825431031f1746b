#include "certmake/euler.hpp"

#include <gtest/gtest.h>

using certmake::euler_coefficients;

namespace {
// e[j] = sum_k (-1)^k C(n+1, k) c[j-k], summed directly with binomials.
void expect_binomial_convolution(const std::vector<mpz_class>& counts, unsigned long n) {
    const auto e = euler_coefficients(counts, n);
    ASSERT_EQ(e.size(), counts.size());
    for (std::size_t j = 0; j < counts.size(); ++j) {
        mpz_class expected = 0, binomial;
        for (std::size_t k = 0; k <= j; ++k) {
            mpz_bin_uiui(binomial.get_mpz_t(), n + 1, k);
            expected += (k % 2 ? -1 : 1) * binomial * counts[j - k];
        }
        EXPECT_EQ(e[j], expected) << "n=" << n << " j=" << j;
    }
}
} // namespace

// Fewer terms than (1 - t)^(n+1) has, and more (n = 0, 1).
TEST(EulerCoefficients, MatchTheBinomialConvolution) {
    const std::vector<mpz_class> counts{1, 174, 9000, 123456789, mpz_class("98765432109876543210")};
    for (unsigned long n : {0ul, 1ul, 21ul, 40ul})
        expect_binomial_convolution(counts, n);
}

// Shaped like a real n: K(n) counts of a few hundred to a thousand bits.
TEST(EulerCoefficients, MatchTheBinomialConvolutionAtFullSize) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(2026);
    for (unsigned long n : {120ul, 121ul}) {
        std::vector<mpz_class> counts((n - 7) / 2 + 1);
        for (std::size_t a = 0; a < counts.size(); ++a)
            counts[a] = random.get_z_bits(300 + 6 * a) + 1;
        expect_binomial_convolution(counts, n);
    }
}

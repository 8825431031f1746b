#include "certmake/euler.hpp"

#include "reference/alphabets.hpp"
#include "reference/euler_sums.hpp"

#include <gtest/gtest.h>

using certmake::euler_coefficients;

namespace {
// Against e[j] = sum_k (-1)^k C(n+1, k) c[j-k], summed directly with binomials.
void expect_binomial_convolution(const std::vector<mpz_class>& counts, std::uint32_t n) {
    const auto e = euler_coefficients(counts, n);
    const auto expected = reference::euler_by_binomial_sums(counts, n);
    ASSERT_EQ(e.size(), counts.size());
    for (std::size_t j = 0; j < counts.size(); ++j)
        EXPECT_EQ(e[j], expected[j]) << "n=" << n << " j=" << j;
}
} // namespace

// Fewer terms than (1 - t)^(n+1) has, and more (n = 0, 1).
TEST(EulerCoefficients, MatchTheBinomialConvolution) {
    const std::vector<mpz_class> counts{1, 174, 9000, 123456789, mpz_class("98765432109876543210")};
    for (std::uint32_t n : {0u, 1u, 21u, 40u})
        expect_binomial_convolution(counts, n);
}

// Shaped like a real n: K(n) counts of a few hundred to a thousand bits.
TEST(EulerCoefficients, MatchTheBinomialConvolutionAtFullSize) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(2026);
    for (std::uint32_t n : {120u, 121u}) {
        std::vector<mpz_class> counts(reference::slot_count(n));
        for (std::size_t a = 0; a < counts.size(); ++a)
            counts[a] = random.get_z_bits(300 + 6 * a) + 1;
        expect_binomial_convolution(counts, n);
    }
}

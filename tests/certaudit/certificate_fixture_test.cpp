// The test-only certificate maker, checked against worked values before the
// end-to-end tests rely on it.
#include "certificate_fixture.hpp"
#include "reference/euler_sums.hpp"

#include <gtest/gtest.h>

namespace {

using Ints = std::vector<mpz_class>;

struct InverseCase {
    Ints half;
    std::uint32_t degree;
    Ints q;
};

// Inverses of the worked expansions: (2, 3, 1) expands to (1, 7, 14) at
// degree 4 and (1, 8, 21) at degree 5; (2, -3, 1) to (1, 1, 2); (3, 1) to
// (1, 5) at degree 2; (1, 0, ..., 0, 1) to binom(14, i) + [i = 7] at degree 14.
const InverseCase inverse_cases[] = {
    {{1, 7, 14}, 4, {2, 3, 1}},
    {{1, 8, 21}, 5, {2, 3, 1}},
    {{1, 1, 2}, 4, {2, -3, 1}},
    {{1, 5}, 2, {3, 1}},
    {{1}, 0, {1}},
    {{1}, 1, {1}},
    {{1, 14, 91, 364, 1001, 2002, 3003, 3433}, 14, {1, 0, 0, 0, 0, 0, 0, 1}},
};

class QFromHalf : public testing::TestWithParam<InverseCase> {};

TEST_P(QFromHalf, InvertsTheWorkedExpansions) {
    EXPECT_EQ(q_from_half(GetParam().half, GetParam().degree), GetParam().q);
}

INSTANTIATE_TEST_SUITE_P(Table, QFromHalf, testing::ValuesIn(inverse_cases));

TEST(CertificateRowText, WritesTheRowAsAFlatArray) {
    EXPECT_EQ(certificate_row_text(11, {2, -3, 1}), "[11, 2, -3, 1]");
}

TEST(EulerByBinomialSums, SmallWorkedExample) {
    // (1 - x)^2 (1 + 2x + 3x^2) = 1 + 0x + 0x^2 + ...: n + 1 = 2 passes.
    EXPECT_EQ(reference::euler_by_binomial_sums({1, 2, 3}, 1), (Ints{1, 0, 0}));
    // (1 - x)^3 (1 + x) = 1 - 2x + 0x^2 + 2x^3 - x^4, cut to four terms.
    EXPECT_EQ(reference::euler_by_binomial_sums({1, 1, 0, 0}, 2), (Ints{1, -2, 0, 2}));
}

} // namespace

#include "fixtures.hpp"

#include "plaintally/transfer.hpp"

#include <gtest/gtest.h>

using namespace plaintally_test;
using plaintally::dirichlet;

namespace {

struct TransferCase {
    const char* what;
    Vector v;
    std::uint64_t q;
    Vector expected;
};

class DirichletValues : public ::testing::TestWithParam<TransferCase> {};

TEST_P(DirichletValues, MatchTheWorkedTransfers) {
    const TransferCase& c = GetParam();
    EXPECT_EQ(dirichlet(c.v, c.q), c.expected) << c.what;
}

// Worked transfers: the q = 3 matrix ((2,1),(1,2)); the q = 4 columns and
// images; the q = 4 and q = 5 weight images used by the driver; the raw
// vectors of the worked stage chains (B(ramp), B(primitive of T1)). The
// last row is the q = 4 columns combined by hand: -2 (3,2,1) + 5 (1,2,3).
INSTANTIATE_TEST_SUITE_P(
    Worked, DirichletValues,
    ::testing::Values(
        TransferCase{"empty", {}, 4, {}},
        TransferCase{"q3 ones", vec({1, 1}), 3, vec({3, 3})},
        TransferCase{"q3 e0", vec({1, 0}), 3, vec({2, 1})},
        TransferCase{"q3 e1", vec({0, 1}), 3, vec({1, 2})},
        TransferCase{"q4 e0", vec({1, 0, 0}), 4, vec({3, 2, 1})},
        TransferCase{"q4 e1", vec({0, 1, 0}), 4, vec({2, 4, 2})},
        TransferCase{"q4 e2", vec({0, 0, 1}), 4, vec({1, 2, 3})},
        TransferCase{"q4 ramp", vec({1, 2, 3}), 4, vec({10, 16, 14})},
        TransferCase{"q4 reversed ramp", vec({3, 2, 1}), 4, vec({14, 16, 10})},
        TransferCase{"q4 ones", vec({1, 1, 1}), 4, vec({6, 8, 6})},
        TransferCase{"q4 B(reversed)", vec({14, 16, 10}), 4, vec({84, 112, 76})},
        TransferCase{"q4 B(ones)", vec({6, 8, 6}), 4, vec({40, 56, 40})},
        TransferCase{"q4 B(5,8,7)", vec({5, 8, 7}), 4, vec({38, 56, 42})},
        TransferCase{"q5 ramp", vec({1, 2, 3, 4}), 5, vec({20, 35, 40, 30})},
        TransferCase{"q5 B(4,7,8,6)", vec({4, 7, 8, 6}), 5, vec({59, 98, 102, 66})},
        TransferCase{"q5 reversed ramp", vec({4, 3, 2, 1}), 5, vec({30, 40, 35, 20})},
        TransferCase{"q5 B(reversed)", vec({30, 40, 35, 20}), 5, vec({330, 510, 490, 295})},
        TransferCase{"q5 B(ones)", vec({1, 1, 1, 1}), 5, vec({10, 15, 15, 10})},
        TransferCase{"q5 B2(ones)", vec({10, 15, 15, 10}), 5, vec({125, 200, 200, 125})},
        TransferCase{"negative entries", vec({-2, 0, 5}), 4, vec({-1, 6, 13})}));

TEST(Dirichlet, TwoStepsFromTheRampMatchTheWorkedChain) {
    // Worked chain for alphabet 2: B^2(ramp) = scale(T2) * primitive(T2)
    // = 5 * (59, 98, 102, 66); for alphabet 1: 4 * (19, 28, 21).
    EXPECT_EQ(dirichlet(dirichlet(vec({1, 2, 3, 4}), 5), 5), vec({295, 490, 510, 330}));
    EXPECT_EQ(dirichlet(dirichlet(vec({1, 2, 3}), 4), 4), vec({76, 112, 84}));
}

struct BoundaryCase {
    const char* what;
    Vector v;
    std::uint64_t q;
};

class DirichletBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(DirichletBoundary, FailsWhenTheRightBoundaryIsMissed) {
    const BoundaryCase& c = GetParam();
    EXPECT_EQ(failure_of([&] { dirichlet(c.v, c.q); }), "Dirichlet boundary failure") << c.what;
}

// The boundary sum is (q-1-L) * sum (i+1) v[i]: nonzero for each of these.
INSTANTIATE_TEST_SUITE_P(
    WrongLength, DirichletBoundary,
    ::testing::Values(BoundaryCase{"one short, boundary sum 1", vec({1}), 3},
                      BoundaryCase{"two short", vec({1, 1}), 5},
                      BoundaryCase{"one long", vec({1, 1, 1}), 3},
                      BoundaryCase{"two long, q-1-i negative", vec({0, 0, 0, 1}), 3}));

TEST(Dirichlet, OtherLengthsPassWhenTheFirstMomentVanishes) {
    // sum (i+1) v[i] = 1 + 2 - 3 = 0 makes the boundary sum zero whatever
    // the length; the entries still follow the closed form.
    const Vector shorter = vec({1, 1, -1});
    EXPECT_EQ(dirichlet(shorter, 6), reference::transfer_by_matrix(shorter, 6));
    const Vector longer = vec({3, 0, -1});
    EXPECT_EQ(dirichlet(longer, 3), reference::transfer_by_matrix(longer, 3));
}

class DirichletRandom : public ::testing::TestWithParam<int> {};

TEST_P(DirichletRandom, EqualsTheMatrixFormAndSolvesTheDifferenceEquation) {
    // Second routes: the explicit matrix min(i+1,j+1) (q - max(i+1,j+1)),
    // and 2 w[j] - w[j-1] - w[j+1] = q v[j] with zero boundaries.
    const long q = GetParam();
    std::mt19937_64 rng(static_cast<unsigned long>(q) * 7919);
    for (int trial = 0; trial < 5; ++trial) {
        const Vector v = random_vector(rng, static_cast<std::size_t>(q - 1), -1000, 1000);
        const Vector w = dirichlet(v, static_cast<std::uint64_t>(q));
        ASSERT_EQ(w, reference::transfer_by_matrix(v, q));
        for (std::size_t j = 0; j < w.size(); ++j) {
            const mpz_class left = j == 0 ? mpz_class(0) : w[j - 1];
            const mpz_class right = j + 1 == w.size() ? mpz_class(0) : w[j + 1];
            EXPECT_EQ(2 * w[j] - left - right, q * v[j]) << "q=" << q << " j=" << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Spans, DirichletRandom, ::testing::Values(2, 3, 4, 5, 7, 12, 33));

// The transfer template the lanes run, over exact integers (whose slope sum
// is countdown_sum): the exact transfer's values, and its boundary test.
TEST(Dirichlet, TheTemplateOverExactIntegersIsTheExactTransfer) {
    using plaintally::BigIntegers;
    std::mt19937_64 rng(4441);
    for (const std::uint64_t q : {2u, 3u, 5u, 12u, 33u}) {
        const Vector v = random_vector(rng, q - 1, -1000000, 1000000);
        Vector w(v.size());
        plaintally::dirichlet_into<BigIntegers>(BigIntegers{}, v, q, w);
        EXPECT_EQ(w, dirichlet(v, q)) << "q=" << q;
        // One entry short for q + 1: the boundary sum is the first moment of v.
        EXPECT_EQ(failure_of([&] { plaintally::dirichlet_into<BigIntegers>(BigIntegers{}, v, q + 1, w); }),
                  "Dirichlet boundary failure")
            << "q=" << q;
    }
}

TEST(Dirichlet, HandlesEntriesFarBeyondAMachineWord) {
    // B is linear: B(2^200 v) = 2^200 B(v).
    mpz_class big = 1;
    big <<= 200;
    const Vector v{big, 2 * big, 3 * big};
    EXPECT_EQ(dirichlet(v, 4), (Vector{10 * big, 16 * big, 14 * big}));
}

} // namespace

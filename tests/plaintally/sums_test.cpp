#include "fixtures.hpp"
#include "reference/closed_sums.hpp"

#include "plaintally/sums.hpp"

#include <gtest/gtest.h>

using namespace plaintally_test;
using plaintally::before_insert;
using plaintally::ordered_pair;
using plaintally::ordered_triple;

namespace {

TEST(BeforeInsert, FirstPositionHasNoPrefix) {
    Array3 A = arr(0, 0, 0), B = arr(0, 0, 0);
    const Array3 v = arr(5, -2, 7);
    const auto [first, second] = before_insert(v, 1, A, B);
    EXPECT_EQ(first, arr(0, 0, 0));
    EXPECT_EQ(second, arr(0, 0, 0));
    EXPECT_EQ(A, v);
    EXPECT_EQ(B, v);
}

TEST(BeforeInsert, WorkedExampleAlongTheWay) {
    // Worked: the columns (1,1,1), (1,2,4), (1,3,9), (1,4,16); at p = 1 both
    // results are (2,-3,1) and A, B become (2,3,5), (3,5,9); at p = 3 the
    // results are (40,-34,6) and (80,-76,14).
    const WorkedExample e;
    Array3 A = arr(0, 0, 0), B = arr(0, 0, 0);
    before_insert(reference::column_at(e.X, 0), 1, A, B);
    const auto [f1, s1] = before_insert(reference::column_at(e.X, 1), 2, A, B);
    EXPECT_EQ(f1, arr(2, -3, 1));
    EXPECT_EQ(s1, arr(2, -3, 1));
    EXPECT_EQ(A, arr(2, 3, 5));
    EXPECT_EQ(B, arr(3, 5, 9));
    before_insert(reference::column_at(e.X, 2), 3, A, B);
    const auto [f3, s3] = before_insert(reference::column_at(e.X, 3), 4, A, B);
    EXPECT_EQ(f3, arr(40, -34, 6));
    EXPECT_EQ(s3, arr(80, -76, 14));
}

TEST(OrderedSums, WorkedExample) {
    // Worked: the values of pairs and triples on this example with w = (4,3,2,1).
    const WorkedExample e;
    const Vector w = vec({4, 3, 2, 1});
    EXPECT_EQ(ordered_pair(e.X, w, e.d), std::make_pair(mpz_class(-23), mpz_class(-51)));
    EXPECT_EQ(ordered_triple(e.X, w), std::make_pair(mpz_class(42), mpz_class(48)));
    EXPECT_EQ(reference::pair_sum(e.X, w, e.d), std::make_pair(mpz_class(-23), mpz_class(-51)));
    EXPECT_EQ(reference::triple_sum_times6(e.X, w), std::make_pair(mpz_class(252), mpz_class(288)));
}

TEST(OrderedSums, UnitColumnsWithRisingWeights) {
    // Worked: unit columns, w = (1,2,3): one triple with coefficient
    // 3*8 - 27*2 = -30, det 1, distance 1: (-5, -5).
    const Vector e0 = vec({1, 0, 0}), e1 = vec({0, 1, 0}), e2 = vec({0, 0, 1});
    const VectorTriple U{e0, e1, e2};
    EXPECT_EQ(ordered_triple(U, vec({1, 2, 3})), std::make_pair(mpz_class(-5), mpz_class(-5)));
}

TEST(OrderedSums, FewPositionsOrConstantWeightsGiveZero) {
    const WorkedExample e;
    const std::pair<mpz_class, mpz_class> zero{0, 0};
    EXPECT_EQ(ordered_pair(e.X, Vector{}, e.d), zero);
    EXPECT_EQ(ordered_triple(e.X, Vector{}), zero);
    EXPECT_EQ(ordered_pair(e.X, vec({9}), e.d), zero);
    // Two positions make one pair: -4 det((1,2,3), (1,1,1), (1,2,4)) = -4 * -1, at distance 1.
    EXPECT_EQ(ordered_pair(e.X, vec({9, -4}), e.d), std::make_pair(mpz_class(4), mpz_class(4)));
    EXPECT_EQ(ordered_triple(e.X, vec({9, -4})), zero);
    EXPECT_EQ(ordered_triple(e.X, vec({7, 7, 7, 7})), zero);
}

struct RandomCase {
    unsigned long seed;
    std::size_t length;
};

class OrderedSumsRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(OrderedSumsRandom, MatchTheDirectEnumerations) {
    // Second route: enumeration of every ordered pair and triple, with
    // negative entries and weights; the triple sum is divided by 6 here.
    const RandomCase& c = GetParam();
    std::mt19937_64 rng(c.seed);
    for (int trial = 0; trial < 4; ++trial) {
        const Vector x0 = random_vector(rng, c.length, -50, 50);
        const Vector x1 = random_vector(rng, c.length, -50, 50);
        const Vector x2 = random_vector(rng, c.length, -50, 50);
        const Vector w = random_vector(rng, c.length, -20, 20);
        const Vector dv = random_vector(rng, 3, -99, 99);
        const VectorTriple X{x0, x1, x2};
        const Array3 d{dv[0], dv[1], dv[2]};
        EXPECT_EQ(ordered_pair(X, w, d), reference::pair_sum(X, w, d));
        auto [t0, t1] = reference::triple_sum_times6(X, w);
        ASSERT_TRUE(mpz_divisible_ui_p(t0.get_mpz_t(), 6) && mpz_divisible_ui_p(t1.get_mpz_t(), 6));
        EXPECT_EQ(ordered_triple(X, w), std::make_pair(mpz_class(t0 / 6), mpz_class(t1 / 6)));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, OrderedSumsRandom,
                         ::testing::Values(RandomCase{11, 2}, RandomCase{12, 3}, RandomCase{13, 4},
                                           RandomCase{14, 6}, RandomCase{15, 9},
                                           RandomCase{16, 13}));

TEST(OrderedSums, TheWeightVectorSetsThePositions) {
    // Vectors longer than w: only its len(w) positions count, as in the
    // direct enumerations over the first three columns.
    const WorkedExample e;
    const Vector w = vec({4, 3, 2});
    EXPECT_EQ(ordered_pair(e.X, w, e.d), reference::pair_sum(e.X, w, e.d));
    const auto [t0, t1] = reference::triple_sum_times6(e.X, w);
    EXPECT_EQ(ordered_triple(e.X, w), std::make_pair(mpz_class(t0 / 6), mpz_class(t1 / 6)));
}

} // namespace

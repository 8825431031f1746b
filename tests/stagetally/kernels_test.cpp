/*
 * Checks the small exact kernels on hand-worked integers: cross and dot products, then two sums
 * over a pair of vector triples. One table of triples feeds two tests, the first comparing values
 * and the second checking the signs under swaps, so a new row is tested both ways.
 */
#include "stagetally/kernels.hpp"

#include "support/vectors.hpp"

#include <gtest/gtest.h>

using namespace stagetally;

TEST(ThreeArrays, CrossAndDot) {
    // Worked values.
    EXPECT_EQ(cross(arr(1, 2, 3), arr(4, 5, 6)), arr(-3, 6, -3));
    EXPECT_EQ(dot(arr(1, 2, 3), arr(4, 5, 6)), 32);
    // Exchanging the arguments negates the result, and a vector crossed with itself gives zero.
    EXPECT_EQ(cross(arr(4, 5, 6), arr(1, 2, 3)), arr(3, -6, 3));
    EXPECT_EQ(cross(arr(-7, 11, 13), arr(-7, 11, 13)), arr(0, 0, 0));
    // Right-handed: e0 x e1 = e2.
    EXPECT_EQ(cross(arr(1, 0, 0), arr(0, 1, 0)), arr(0, 0, 1));
}

TEST(VectorDot, LengthOfFirstArgumentCounts) {
    EXPECT_EQ(dot(vec({}), vec({5, 6})), 0);
    // 1*3 + 2*4 = 11; the 100 has no partner in the first vector and is ignored.
    EXPECT_EQ(dot(vec({1, 2}), vec({3, 4, 100})), 11);
    EXPECT_EQ(dot(vec({-1, 2, 3}), vec({4, -5, 6})), 4);
}

struct PairCase {
    std::vector<Vector> x, y;
    long contraction, weighted_min;
};

class TriplePairs : public testing::TestWithParam<PairCase> {};

// Worked values: unit columns give 1 and 1; the polynomial example gives -40
// and -42; L <= 2 gives rank at most 2 and so 0; L = 0 reads nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, TriplePairs,
    testing::Values(PairCase{{vec({1, 0, 0}), vec({0, 1, 0}), vec({0, 0, 1})},
                             {vec({1, 0, 0}), vec({0, 1, 0}), vec({0, 0, 1})},
                             1,
                             1},
                    PairCase{{vec({1, 1, 1, 1}), vec({1, 2, 3, 4}), vec({1, 4, 9, 16})},
                             {vec({4, 3, 2, 1}), vec({1, 0, 0, 1}), vec({0, 1, 1, 0})},
                             -40,
                             -42},
                    PairCase{{vec({1, 2}), vec({3, 5}), vec({7, 11})},
                             {vec({2, 3}), vec({5, 7}), vec({11, 13})},
                             0,
                             0},
                    PairCase{{vec({}), vec({}), vec({})}, {vec({}), vec({}), vec({})}, 0, 0}));

// The contraction equals the determinant of the 3x3 table of dot products. In the polynomial row
// the dots are (10, 2, 2), (20, 5, 5) and (50, 17, 13), giving -200 - 20 + 180 = -40.
TEST_P(TriplePairs, ContractionAndWeightedMin) {
    const auto& c = GetParam();
    const VectorTriple X{c.x[0], c.x[1], c.x[2]}, Y{c.y[0], c.y[1], c.y[2]};
    EXPECT_EQ(contraction(X, Y), c.contraction);
    EXPECT_EQ(weighted_min(X, Y), c.weighted_min);
}

// Different positions are swapped in X and Y, so mixing up two columns on either side shows. Rows
// expecting 0 cannot reveal a wrong sign; the first two rows carry that check.
TEST_P(TriplePairs, SwapsNegateAndTransposeKeeps) {
    const auto& c = GetParam();
    const VectorTriple X{c.x[0], c.x[1], c.x[2]}, Y{c.y[0], c.y[1], c.y[2]};
    const VectorTriple Xswap{c.x[1], c.x[0], c.x[2]}, Yswap{c.y[0], c.y[2], c.y[1]};
    EXPECT_EQ(contraction(Xswap, Y), -c.contraction);
    EXPECT_EQ(weighted_min(Xswap, Y), -c.weighted_min);
    EXPECT_EQ(contraction(X, Yswap), -c.contraction);
    EXPECT_EQ(weighted_min(X, Yswap), -c.weighted_min);
    EXPECT_EQ(contraction(Y, X), c.contraction);
    EXPECT_EQ(weighted_min(Y, X), c.weighted_min);
}

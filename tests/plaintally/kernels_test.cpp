#include "fixtures.hpp"
#include "reference/closed_sums.hpp"

#include "plaintally/kernels.hpp"

#include <gtest/gtest.h>

using namespace plaintally_test;
using plaintally::cb;
using plaintally::determinant;
using plaintally::exterior;
using plaintally::inner;
using plaintally::minimum_weighted;

namespace {

TEST(Exterior, IsTheRightHandedCrossProduct) {
    // Worked: (1,2,3) x (4,5,6) = (-3,6,-3); the unit vectors cycle.
    EXPECT_EQ(exterior(arr(1, 2, 3), arr(4, 5, 6)), arr(-3, 6, -3));
    EXPECT_EQ(exterior(arr(1, 0, 0), arr(0, 1, 0)), arr(0, 0, 1));
    EXPECT_EQ(exterior(arr(0, 1, 0), arr(0, 0, 1)), arr(1, 0, 0));
    EXPECT_EQ(exterior(arr(0, 0, 1), arr(1, 0, 0)), arr(0, 1, 0));
    EXPECT_EQ(exterior(arr(4, 5, 6), arr(1, 2, 3)), arr(3, -6, 3));
    EXPECT_EQ(exterior(arr(-7, 2, 9), arr(-7, 2, 9)), arr(0, 0, 0));
}

TEST(Inner, OnThreeArraysAndOnVectors) {
    // Worked: (1,2,3).(4,5,6) = 32.
    EXPECT_EQ(inner(arr(1, 2, 3), arr(4, 5, 6)), 32);
    EXPECT_EQ(inner(arr(-1, 2, -3), arr(4, 5, 6)), -12);
    EXPECT_EQ(inner(vec({1, 2, 3, 4}), vec({4, 3, 2, 1})), 20);
    // The first argument sets the number of terms.
    EXPECT_EQ(inner(vec({1, 2}), vec({4, 3, 2, 1})), 10);
    EXPECT_EQ(inner(Vector{}, vec({4, 3, 2, 1})), 0);
}

struct DeterminantCase {
    const char* what;
    Matrix3 M;
    long expected;
};

class Determinant : public ::testing::TestWithParam<DeterminantCase> {};

TEST_P(Determinant, ByCofactors) {
    const DeterminantCase& c = GetParam();
    EXPECT_EQ(determinant(c.M), c.expected) << c.what;
    EXPECT_EQ(determinant(c.M), reference::det3(c.M[0], c.M[1], c.M[2])) << c.what << " (Sarrus)";
}

// Identity, a row exchange, equal rows; the others worked by hand:
// 2 (3*4 - 2*1) + 1 (1*4 - 2*0) = 24, and an upper triangle's diagonal product.
INSTANTIATE_TEST_SUITE_P(
    Worked, Determinant,
    ::testing::Values(
        DeterminantCase{"identity", {arr(1, 0, 0), arr(0, 1, 0), arr(0, 0, 1)}, 1},
        DeterminantCase{"rows 0 and 1 exchanged", {arr(0, 1, 0), arr(1, 0, 0), arr(0, 0, 1)}, -1},
        DeterminantCase{"two equal rows", {arr(3, 1, 4), arr(1, 5, 9), arr(3, 1, 4)}, 0},
        DeterminantCase{"by hand", {arr(2, -1, 0), arr(1, 3, 2), arr(0, 1, 4)}, 24},
        DeterminantCase{"exchanged by hand", {arr(1, 3, 2), arr(2, -1, 0), arr(0, 1, 4)}, -24},
        DeterminantCase{"triangular", {arr(-2, 7, 1), arr(0, 3, 8), arr(0, 0, 5)}, -30}));

// The suffix walk hands on the weighted sum and the suffix matrix of every
// position, the Gram matrix of cb transposed: N[s][r] = inner(Xr, Ys).
void expect_walk_ends_on_the_gram_matrix(const VectorTriple& X, const VectorTriple& Y, const char* what) {
    using plaintally::BigIntegers;
    const auto walk = plaintally::suffix_walk<BigIntegers>(BigIntegers{}, X, Y, Y[0]);
    EXPECT_EQ(walk.weighted, minimum_weighted(X, Y)) << what;
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(walk.whole[s][r], inner(Vector(X[r].begin(), X[r].end()), Vector(Y[s].begin(), Y[s].end())))
                << what << ", row " << s << ", column " << r;
    EXPECT_EQ(determinant(walk.whole), cb(X, Y)) << what;
}

TEST(TripleKernels, TheSuffixWalkEndsOnTheGramMatrix) {
    const WorkedExample e;
    expect_walk_ends_on_the_gram_matrix(e.X, e.Y, "worked example");
    const VectorTriple X_swapped{e.x1, e.x0, e.x2};
    expect_walk_ends_on_the_gram_matrix(X_swapped, e.Y, "X0 and X1 exchanged");
}

TEST(TripleKernels, WorkedExample) {
    // Worked: the values of contraction and weighted_min on this example.
    const WorkedExample e;
    EXPECT_EQ(cb(e.X, e.Y), -40);
    EXPECT_EQ(minimum_weighted(e.X, e.Y), -42);
    EXPECT_EQ(reference::cauchy_binet_sum(e.X, e.Y), -40);
    EXPECT_EQ(reference::suffix_determinant_sum(e.X, e.Y), -42);
}

TEST(TripleKernels, UnitColumnsGiveOne) {
    const Vector e0 = vec({1, 0, 0}), e1 = vec({0, 1, 0}), e2 = vec({0, 0, 1});
    const VectorTriple U{e0, e1, e2};
    EXPECT_EQ(cb(U, U), 1);
    // the pivot of minimum_weighted is Y0, so give it positive entries: the
    // suffix matrices of (1,1,1),(0,1,0),(0,0,1) are triangular with det 1, 1, 1.
    const Vector ones = vec({1, 1, 1});
    const VectorTriple Y{ones, e1, e2};
    EXPECT_EQ(minimum_weighted(U, Y), reference::suffix_determinant_sum(U, Y));
    EXPECT_EQ(minimum_weighted(U, Y), 1);
}

TEST(TripleKernels, ShortVectorsGiveZero) {
    const Vector empty;
    const VectorTriple E{empty, empty, empty};
    EXPECT_EQ(cb(E, E), 0);
    EXPECT_EQ(minimum_weighted(E, E), 0);
    const Vector a = vec({3, -1}), b = vec({2, 7}), c = vec({-4, 5}), y0 = vec({1, 2});
    const VectorTriple X{a, b, c};
    const VectorTriple Y{y0, c, a};
    EXPECT_EQ(cb(X, Y), 0);
    EXPECT_EQ(minimum_weighted(X, Y), 0);
}

TEST(TripleKernels, ExchangesNegateAndTransposingChangesNothing) {
    const WorkedExample e;
    const VectorTriple X_swapped{e.x1, e.x0, e.x2};
    EXPECT_EQ(cb(X_swapped, e.Y), 40);
    EXPECT_EQ(minimum_weighted(X_swapped, e.Y), 42);
    // Y's first vector is the pivot; exchange the other two.
    const VectorTriple Y_swapped{e.y0, e.y2, e.y1};
    EXPECT_EQ(cb(e.X, Y_swapped), 40);
    EXPECT_EQ(minimum_weighted(e.X, Y_swapped), 42);
    EXPECT_EQ(cb(e.Y, e.X), -40);
}

struct PivotCase {
    const char* what;
    Vector y0;
};

class NonpositivePivot : public ::testing::TestWithParam<PivotCase> {};

TEST_P(NonpositivePivot, Fails) {
    const PivotCase& c = GetParam();
    const std::size_t L = c.y0.size();
    Vector x0(L, 1), x1(L, 2), x2(L, 3), y1(L, 1), y2(L, 1);
    for (std::size_t i = 0; i < L; ++i)
        x1[i] = static_cast<long>(i * i + 1);
    const VectorTriple X{x0, x1, x2};
    const VectorTriple Y{c.y0, y1, y2};
    EXPECT_EQ(failure_of([&] { minimum_weighted(X, Y); }), "nonpositive adjugate pivot") << c.what;
}

// A zero or negative Y0 entry anywhere fails, even where the suffix
// determinant sum exists (here it is 0 for the length-2 cases).
INSTANTIATE_TEST_SUITE_P(Worked, NonpositivePivot,
                         ::testing::Values(PivotCase{"(1,0): the first position visited", vec({1, 0})},
                                           PivotCase{"zero at the front", vec({0, 1, 2, 3})},
                                           PivotCase{"negative in the middle", vec({4, -3, 2, 1})},
                                           PivotCase{"all negative", vec({-1, -2})}));

struct RandomCase {
    unsigned long seed;
    std::size_t length;
};

class TripleKernelsRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(TripleKernelsRandom, MatchTheDirectSums) {
    // Second routes: Cauchy-Binet over position triples for cb, and the
    // suffix matrices formed afresh at every position for minimum_weighted.
    const RandomCase& c = GetParam();
    std::mt19937_64 rng(c.seed);
    for (int trial = 0; trial < 4; ++trial) {
        const Vector x0 = random_vector(rng, c.length, -30, 30);
        const Vector x1 = random_vector(rng, c.length, -30, 30);
        const Vector x2 = random_vector(rng, c.length, -30, 30);
        const Vector y0 = random_vector(rng, c.length, 1, 40);
        const Vector y1 = random_vector(rng, c.length, -40, 40);
        const Vector y2 = random_vector(rng, c.length, -40, 40);
        const VectorTriple X{x0, x1, x2};
        const VectorTriple Y{y0, y1, y2};
        EXPECT_EQ(cb(X, Y), reference::cauchy_binet_sum(X, Y));
        EXPECT_EQ(minimum_weighted(X, Y), reference::suffix_determinant_sum(X, Y));
        expect_walk_ends_on_the_gram_matrix(X, Y, "random");
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, TripleKernelsRandom,
                         ::testing::Values(RandomCase{1, 3}, RandomCase{2, 4}, RandomCase{3, 5},
                                           RandomCase{4, 7}, RandomCase{5, 9}, RandomCase{6, 12}));

TEST(TripleKernels, MatchTheDirectSumsOnTransferVectors) {
    // The shapes the driver uses: three successive transfers against the
    // reversed ramp and its images, with entries of hundreds of bits.
    const long q = 9;
    Vector w(q - 1), ramp(q - 1);
    for (long i = 0; i < q - 1; ++i) {
        w[static_cast<std::size_t>(i)] = q - 1 - i;
        ramp[static_cast<std::size_t>(i)] = i + 1;
    }
    Vector R0 = ramp;
    for (int k = 0; k < 40; ++k)
        R0 = reference::transfer_by_matrix(R0, q);
    const Vector R1 = reference::transfer_by_matrix(R0, q),
                 R2 = reference::transfer_by_matrix(R1, q);
    const Vector Bw = reference::transfer_by_matrix(w, q),
                 B2w = reference::transfer_by_matrix(Bw, q);
    const VectorTriple X{R2, R1, R0};
    const VectorTriple W{w, Bw, B2w};
    ASSERT_GT(mpz_sizeinbase(R2[0].get_mpz_t(), 2), 200u);
    EXPECT_EQ(cb(X, W), reference::cauchy_binet_sum(X, W));
    EXPECT_EQ(minimum_weighted(X, W), reference::suffix_determinant_sum(X, W));
    expect_walk_ends_on_the_gram_matrix(X, W, "transfer vectors");
}

} // namespace

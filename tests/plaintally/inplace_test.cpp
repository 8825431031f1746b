// The in-place forms reuse destinations that still hold earlier values (of
// other sizes, lengths or signs); each must give exactly what its returning
// counterpart gives. The kernels and sums are also checked on entries of
// several limbs, where the reused accumulators grow past their first
// allocation.
#include "fixtures.hpp"
#include "reference/closed_sums.hpp"

#include "plaintally/sums.hpp"
#include "plaintally/transfer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

using namespace plaintally_test;
using plaintally::before_insert;
using plaintally::before_insert_into;
using plaintally::dirichlet;
using plaintally::dirichlet_into;
using plaintally::exterior_into;
using plaintally::minimum_weighted;
using plaintally::ordered_pair;
using plaintally::ordered_triple;
using plaintally::triple_at;
using plaintally::BigIntegers;

namespace {

// A value of many limbs, to stand for whatever a reused destination held.
const mpz_class stale = -(mpz_class(1) << 650) + 777;


TEST(InPlace, ExteriorIntoOverwritesItsDestination) {
    const Array3 a = arr(1, 2, 3), b = arr(4, 5, 6);
    Array3 out{stale, 3, stale};
    exterior_into(BigIntegers{}, out, a, b);
    EXPECT_EQ(out, arr(-3, 6, -3));
}

TEST(InPlace, BeforeInsertIntoWithReusedResults) {
    std::mt19937_64 rng(3);
    gmp_randclass source(gmp_randinit_default);
    source.seed(3);
    const Vector x0 = wide_entries(source, rng, 7, 300), x1 = wide_entries(source, rng, 7, 300),
                 x2 = wide_entries(source, rng, 7, 300);
    const VectorTriple X{x0, x1, x2};
    Array3 A = arr(0, 0, 0), B = arr(0, 0, 0), A2 = A, B2 = B;
    Array3 T{stale, stale, 1}, first{stale, -1, stale}, second{2, stale, stale};
    for (std::size_t p = 0; p < 7; ++p) {
        const auto expected = before_insert(reference::column_at(X, p), p + 1, A, B);
        before_insert_into(BigIntegers{}, triple_at<BigIntegers>(X, p), BigIntegers::word(p + 1), A2,
                           B2, T, first, second);
        EXPECT_EQ(first, expected.first) << "p=" << p;
        EXPECT_EQ(second, expected.second) << "p=" << p;
        EXPECT_EQ(A2, A);
        EXPECT_EQ(B2, B);
    }
}

TEST(InPlace, DirichletIntoAnyDestination) {
    const std::uint64_t q = 8;
    const Vector v = vec({3, -1, 4, 1, -5, 9, 2});
    const Vector expected = reference::transfer_by_matrix(v, 8);
    EXPECT_EQ(dirichlet(v, q), expected);
    for (Vector w : {Vector{}, Vector(2, stale), Vector(7, stale), Vector(12, stale)}) {
        dirichlet_into(v, q, w);
        EXPECT_EQ(w, expected);
    }
    // A vector one entry short of q - 1 still fails its boundary test.
    Vector w(9, stale);
    EXPECT_EQ(failure_of([&] { dirichlet_into(vec({3, -1, 4, 1, -5, 9}), q, w); }),
              "Dirichlet boundary failure");
}

// The raw chain as the driver keeps it: five slots rotated by one after
// every step, the retired oldest vector receiving the next transfer.
TEST(InPlace, DirichletIntoRetiredChainVectors) {
    for (std::uint64_t q : {4u, 5u, 12u}) {
        Vector ramp(q - 1);
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<unsigned long>(i + 1);
        std::vector<Vector> chain{ramp};
        for (int j = 1; j <= 12; ++j)
            chain.push_back(dirichlet(chain.back(), q));
        std::array<Vector, 5> R{ramp, chain[1], chain[2], chain[3], {}};
        for (int j = 4; j <= 12; ++j) {
            dirichlet_into(R[3], q, R[4]);
            EXPECT_EQ(R[4], chain[j]) << "q=" << q << " j=" << j;
            std::rotate(R.begin(), R.begin() + 1, R.end());
        }
    }
}

TEST(InPlace, KernelsAndSumsOfManyLimbsMatchTheDirectEvaluations) {
    std::mt19937_64 rng(17);
    gmp_randclass source(gmp_randinit_default);
    source.seed(17);
    for (std::size_t L : {0u, 1u, 2u, 3u, 5u, 8u}) {
        const Vector x0 = wide_entries(source, rng, L, 400), x1 = wide_entries(source, rng, L, 400),
                     x2 = wide_entries(source, rng, L, 400);
        // The adjugate pivot Y0 must be positive.
        const Vector y0 = wide_entries(source, rng, L, 60, true),
                     y1 = wide_entries(source, rng, L, 60), y2 = wide_entries(source, rng, L, 60);
        const Vector w = wide_entries(source, rng, L, 40);
        const Vector dv = wide_entries(source, rng, 3, 200);
        const VectorTriple X{x0, x1, x2}, Y{y0, y1, y2};
        const Array3 d{dv[0], dv[1], dv[2]};
        EXPECT_EQ(minimum_weighted(X, Y), reference::suffix_determinant_sum(X, Y)) << "L=" << L;
        EXPECT_EQ(ordered_pair(X, w, d), reference::pair_sum(X, w, d)) << "L=" << L;
        const auto [t0, t1] = reference::triple_sum_times6(X, w);
        ASSERT_TRUE(mpz_divisible_ui_p(t0.get_mpz_t(), 6) && mpz_divisible_ui_p(t1.get_mpz_t(), 6));
        EXPECT_EQ(ordered_triple(X, w), std::make_pair(mpz_class(t0 / 6), mpz_class(t1 / 6)))
            << "L=" << L;
    }
}

} // namespace

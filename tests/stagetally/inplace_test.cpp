// The in-place forms reuse destinations that still hold earlier values (of
// other sizes, lengths or signs); each must give exactly what its returning
// counterpart gives. The sums are also checked on entries of several limbs,
// where the reused accumulators grow past their first allocation.
#include "stagetally/septet.hpp"

#include "reference/closed_sums.hpp"
#include "support/failure.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace stagetally;

namespace {

// A value of many limbs, to stand for whatever a reused destination held.
const mpz_class stale = -(mpz_class(1) << 700) + 12345;

} // namespace

TEST(InPlace, CrossIntoOverwritesItsDestination) {
    const ExactIntegers ring;
    const Array3 a = arr(1, 2, 3), b = arr(4, 5, 6);
    Array3 out{stale, 7, stale};
    cross_into(ring, out, a, b);
    EXPECT_EQ(out, arr(-3, 6, -3));
    mpz_class s = stale;
    ring.set_dot(s, a, b);
    EXPECT_EQ(s, 32);
    ring.add_dot(s, a, b);
    EXPECT_EQ(s, 64);
}

TEST(InPlace, PrefixesIntoWithReusedResults) {
    std::mt19937_64 rng(5);
    gmp_randclass bits(gmp_randinit_default);
    bits.seed(5);
    const Vector x0 = wide_entries(bits, rng, 8, 300), x1 = wide_entries(bits, rng, 8, 300),
                 x2 = wide_entries(bits, rng, 8, 300);
    const VectorTriple X{x0, x1, x2};
    Array3 A = arr(0, 0, 0), B = arr(0, 0, 0), A2 = A, B2 = B;
    Array3 T{stale, stale, stale}, first{stale, 1, stale}, second{1, stale, -1};
    for (std::size_t p = 0; p < 8; ++p) {
        const auto expected = prefixes(reference::column_at(X, p), p + 1, A, B);
        prefixes_into(ExactIntegers{}, column<ExactIntegers>(X, p), ExactIntegers::word(p + 1), A2,
                      B2, T, first, second);
        EXPECT_EQ(first, expected.first) << "p=" << p;
        EXPECT_EQ(second, expected.second) << "p=" << p;
        EXPECT_EQ(A2, A);
        EXPECT_EQ(B2, B);
    }
}

TEST(InPlace, ApplyBIntoAnyDestination) {
    const std::uint64_t q = 7;
    const Vector v = vec({5, -3, 8, 1, 0, 9});
    const Vector expected = apply_B(v, q);
    for (Vector w : {Vector{}, Vector(3, stale), Vector(6, stale), Vector(11, stale)}) {
        apply_B_into(v, q, w);
        EXPECT_EQ(w, expected);
    }
}

// The driver's window: five slots rotated by one after every step, the
// retired oldest Stage being the destination of the next advance.
TEST(InPlace, AdvanceIntoRetiredStagesFollowsTheChain) {
    for (std::uint64_t q : {4u, 5u, 9u, 30u}) {
        Vector ramp(q - 1);
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<unsigned long>(i + 1);
        std::vector<Stage> chain{Stage{ramp, 1, {}}};
        for (int j = 1; j <= 12; ++j)
            chain.push_back(advance(chain.back(), q));

        std::array<Stage, 5> S;
        S[0] = Stage{ramp, 1, {}};
        for (int j = 1; j <= 3; ++j)
            S[j] = advance(S[j - 1], q);
        for (int j = 4; j <= 12; ++j) {
            advance_into(S[3], q, S[4]);
            EXPECT_EQ(S[4].primitive, chain[j].primitive) << "q=" << q << " j=" << j;
            EXPECT_EQ(S[4].scale, chain[j].scale) << "q=" << q << " j=" << j;
            EXPECT_EQ(S[4].raw, chain[j].raw) << "q=" << q << " j=" << j;
            std::rotate(S.begin(), S.begin() + 1, S.end());
        }
    }
}

TEST(InPlace, AdvanceIntoADestinationOfAnotherLength) {
    const Stage T{vec({4, 7, 8, 6}), 5, vec({20, 35, 40, 30})};
    const Stage expected = advance(T, 5);
    for (std::size_t length : {0u, 2u, 9u}) {
        Stage next{Vector(length, stale), stale, Vector(length + 1, stale)};
        advance_into(T, 5, next);
        EXPECT_EQ(next.primitive, expected.primitive);
        EXPECT_EQ(next.scale, expected.scale);
        EXPECT_EQ(next.raw, expected.raw);
    }
}

TEST(InPlace, AdvanceIntoFailsOnAZeroVectorWhateverTheDestinationHeld) {
    const Stage zero{vec({0, 0, 0}), 1, {}};
    Stage next{vec({4, 5}), 3, vec({1, 2, 3, 4})};
    EXPECT_FAILS_WITH(advance_into(zero, 4, next), "nonpositive primitive content");
}

// pairs, triples, contraction and weighted_min on entries of up to a few
// hundred bits and weights of up to 40 bits, either sign, against their
// closed forms summed directly.
TEST(InPlace, SumsOfManyLimbsMatchTheEnumeratedClosedForms) {
    std::mt19937_64 rng(11);
    gmp_randclass bits(gmp_randinit_default);
    bits.seed(11);
    for (std::size_t L : {0u, 1u, 2u, 3u, 5u, 9u}) {
        const Vector x0 = wide_entries(bits, rng, L, 400), x1 = wide_entries(bits, rng, L, 400),
                     x2 = wide_entries(bits, rng, L, 400);
        const Vector y0 = wide_entries(bits, rng, L, 60), y1 = wide_entries(bits, rng, L, 60),
                     y2 = wide_entries(bits, rng, L, 60);
        const Vector w = wide_entries(bits, rng, L, 40);
        const Vector dv = wide_entries(bits, rng, 3, 200);
        const Array3 d{dv[0], dv[1], dv[2]};
        const VectorTriple X{x0, x1, x2}, Y{y0, y1, y2};

        const auto [tf, ts] = reference::triple_sum_times6(X, w);
        EXPECT_EQ(pairs(X, w, d), reference::pair_sum(X, w, d)) << "L=" << L;
        ASSERT_TRUE(mpz_divisible_ui_p(tf.get_mpz_t(), 6) && mpz_divisible_ui_p(ts.get_mpz_t(), 6));
        EXPECT_EQ(triples(X, w), std::make_pair(mpz_class(tf / 6), mpz_class(ts / 6))) << "L=" << L;
        EXPECT_EQ(contraction(X, Y), reference::cauchy_binet_sum(X, Y)) << "L=" << L;
        EXPECT_EQ(weighted_min(X, Y), reference::suffix_determinant_sum(X, Y)) << "L=" << L;
        // Evaluated twice, the same: nothing carries over between calls.
        EXPECT_EQ(triples(X, w), triples(X, w));
    }
}

// The in-place forms reuse destinations that still hold earlier values (of
// other sizes, lengths or signs); each must give exactly what its returning
// counterpart gives. The sums are also checked on entries of several limbs,
// where the reused accumulators grow past their first allocation.
#include "stagetally/septet.hpp"

#include "mpz_helpers.hpp"
#include "support/failure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace stagetally;

namespace {

// Entries of up to `bits` bits, either sign.
Vector random_entries(gmp_randclass& bits_source, std::mt19937_64& rng, std::size_t length,
                      unsigned long bits) {
    Vector v(length);
    for (mpz_class& x : v) {
        x = bits_source.get_z_bits(1 + rng() % bits);
        if (rng() % 2)
            x = -x;
    }
    return v;
}

mpz_class det3(const Array3& a, const Array3& b, const Array3& c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
           a[2] * (b[0] * c[1] - b[1] * c[0]);
}

Array3 col(const VectorTriple& X, std::size_t p) {
    return {X[0][p], X[1][p], X[2][p]};
}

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
    const Vector x0 = random_entries(bits, rng, 8, 300), x1 = random_entries(bits, rng, 8, 300),
                 x2 = random_entries(bits, rng, 8, 300);
    const VectorTriple X{x0, x1, x2};
    Array3 A = arr(0, 0, 0), B = arr(0, 0, 0), A2 = A, B2 = B;
    Array3 T{stale, stale, stale}, first{stale, 1, stale}, second{1, stale, -1};
    for (std::size_t p = 0; p < 8; ++p) {
        const auto expected = prefixes(col(X, p), p + 1, A, B);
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

// pairs, triples and weighted_min on entries of up to a few hundred bits and
// weights of up to 40 bits, either sign, against the closed forms enumerated.
TEST(InPlace, SumsOfManyLimbsMatchTheEnumeratedClosedForms) {
    std::mt19937_64 rng(11);
    gmp_randclass bits(gmp_randinit_default);
    bits.seed(11);
    for (std::size_t L : {0u, 1u, 2u, 3u, 5u, 9u}) {
        const Vector x0 = random_entries(bits, rng, L, 400), x1 = random_entries(bits, rng, L, 400),
                     x2 = random_entries(bits, rng, L, 400);
        const Vector y0 = random_entries(bits, rng, L, 60), y1 = random_entries(bits, rng, L, 60),
                     y2 = random_entries(bits, rng, L, 60);
        const Vector w = random_entries(bits, rng, L, 40);
        const Vector dv = random_entries(bits, rng, 3, 200);
        const Array3 d{dv[0], dv[1], dv[2]};
        const VectorTriple X{x0, x1, x2}, Y{y0, y1, y2};

        mpz_class pf = 0, ps = 0, tf = 0, ts = 0, wm = 0;
        for (std::size_t p = 0; p < L; ++p)
            for (std::size_t q = 0; q < p; ++q) {
                const mpz_class t = w[p] * det3(d, col(X, q), col(X, p));
                pf += t;
                ps += static_cast<long>(p - q) * t;
                for (std::size_t r = 0; r < q; ++r) {
                    const mpz_class c = (w[p] * w[q] * w[q] * w[q] - w[p] * w[p] * w[p] * w[q]) *
                                        det3(col(X, r), col(X, q), col(X, p));
                    tf += c;
                    ts += static_cast<long>(q - r) * c;
                }
            }
        // weighted_min: every position triple r < q < p weighted by r + 1.
        for (std::size_t p = 0; p < L; ++p)
            for (std::size_t q = 0; q < p; ++q)
                for (std::size_t r = 0; r < q; ++r)
                    wm += static_cast<long>(r + 1) * det3(col(X, r), col(X, q), col(X, p)) *
                          det3(col(Y, r), col(Y, q), col(Y, p));

        EXPECT_EQ(pairs(X, w, d), std::make_pair(pf, ps)) << "L=" << L;
        ASSERT_TRUE(mpz_divisible_ui_p(tf.get_mpz_t(), 6) && mpz_divisible_ui_p(ts.get_mpz_t(), 6));
        EXPECT_EQ(triples(X, w), std::make_pair(mpz_class(tf / 6), mpz_class(ts / 6))) << "L=" << L;
        EXPECT_EQ(weighted_min(X, Y), wm) << "L=" << L;
        // Evaluated twice, the same: nothing carries over between calls.
        EXPECT_EQ(triples(X, w), triples(X, w));
    }
}

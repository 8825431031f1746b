/*
 * Checks apply_B and advance in exact integer arithmetic. Worked images are compared first, then
 * the second-difference identity on random vectors, which needs no expected table. The chain tests
 * feed the Stage returned by advance back into it and check how raw, primitive and scale fit
 * together. The last tests call advance once, on inputs that settle the sign and size of the
 * common factor it takes out.
 */
#include "stagetally/transfer.hpp"

#include "reference/transfer_matrix.hpp"
#include "support/failure.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <random>

using stagetally::advance;
using stagetally::apply_B;
using stagetally::Stage;
using stagetally::Vector;

// Both vectors have q - 1 entries, so q = 4 goes with three and q = 5 with four.
struct TransferCase {
    std::uint64_t q;
    Vector in, out;
};

class TransferValues : public testing::TestWithParam<TransferCase> {};

// Worked values: the columns of B for q = 4, images of the ramps and ones,
// and the fixed images the generator uses for q = 4 and q = 5.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferValues,
    testing::Values(TransferCase{4, vec({1, 0, 0}), vec({3, 2, 1})},
                    TransferCase{4, vec({0, 1, 0}), vec({2, 4, 2})},
                    TransferCase{4, vec({0, 0, 1}), vec({1, 2, 3})},
                    TransferCase{4, vec({1, 2, 3}), vec({10, 16, 14})},
                    TransferCase{4, vec({3, 2, 1}), vec({14, 16, 10})},
                    TransferCase{4, vec({1, 1, 1}), vec({6, 8, 6})},
                    TransferCase{4, vec({14, 16, 10}), vec({84, 112, 76})},
                    TransferCase{4, vec({6, 8, 6}), vec({40, 56, 40})},
                    TransferCase{5, vec({4, 3, 2, 1}), vec({30, 40, 35, 20})},
                    TransferCase{5, vec({30, 40, 35, 20}), vec({330, 510, 490, 295})},
                    TransferCase{5, vec({1, 1, 1, 1}), vec({10, 15, 15, 10})},
                    TransferCase{5, vec({10, 15, 15, 10}), vec({125, 200, 200, 125})},
                    TransferCase{4, vec({0, 0, 0}), vec({0, 0, 0})}));

// Since B is linear, a row follows from the columns above: (1,2,3) gives 1*(3,2,1) + 2*(2,4,2) +
// 3*(1,2,3) = (10,16,14).
TEST_P(TransferValues, Image) {
    EXPECT_EQ(apply_B(GetParam().in, GetParam().q), GetParam().out);
}

// B inverts the second-difference operator: 2 w[j] - w[j-1] - w[j+1] = q v[j]
// with zero boundaries, for signed random vectors of several spans.
TEST(TransferValues, SolvesTheDirichletProblem) {
    // The fixed seed gives the same vectors on each run, so a reported q and j can be reproduced.
    std::mt19937_64 rng(12345);
    for (std::uint64_t q : {4u, 5u, 9u, 23u, 64u}) {
        Vector v(q - 1);
        for (auto& x : v) {
            // The cast to long comes before the subtraction, so the factor runs from -1000000 to
            // 1000000. Multiplying by a 64-bit word then takes entries past the machine integer
            // range.
            x = mpz_class(static_cast<long>(rng() % 2000001) - 1000000);
            x *= mpz_class(static_cast<unsigned long>(rng()));
        }
        const Vector w = apply_B(v, q);
        // This is an ASSERT because the loop below indexes v with positions taken from w.
        ASSERT_EQ(w.size(), v.size());
        for (std::size_t j = 0; j < w.size(); ++j) {
            // Neighbours beyond either end count as zero. For q = 4 and v = (1,0,0), w is (3,2,1):
            // 2*3 - 0 - 2 = 4 = q*1, then 2*2 - 3 - 1 = 0 and 2*1 - 2 - 0 = 0.
            const mpz_class left = j > 0 ? w[j - 1] : mpz_class(0);
            const mpz_class right = j + 1 < w.size() ? w[j + 1] : mpz_class(0);
            EXPECT_EQ(2 * w[j] - left - right, mpz_class(static_cast<unsigned long>(q)) * v[j])
                << "q=" << q << " j=" << j;
        }
    }
}

// Entry j of primitive and of scale describes stage T(j+1). The loop runs over scale, so primitive
// needs at least as many entries; an empty one leaves that stage's vector unchecked against the
// table.
struct ChainCase {
    std::uint64_t q;
    Vector ramp;
    std::vector<Vector> primitive;
    std::vector<long> scale;
};

class StageChain : public testing::TestWithParam<ChainCase> {};

// Worked stage chains T1..T4 from T0 = {ramp, 1, empty}.
INSTANTIATE_TEST_SUITE_P(
    Table, StageChain,
    testing::Values(
        ChainCase{4,
                  vec({1, 2, 3}),
                  {vec({5, 8, 7}), vec({19, 28, 21}), vec({67, 96, 69}), vec({231, 328, 233})},
                  {2, 4, 8, 16}},
        ChainCase{5,
                  vec({1, 2, 3, 4}),
                  {vec({4, 7, 8, 6}), vec({59, 98, 102, 66}), vec({160, 261, 264, 165}), {}},
                  {5, 5, 25, 25}}));

TEST_P(StageChain, PrimitiveScaleAndRaw) {
    const auto& c = GetParam();
    Stage T{c.ramp, 1, {}};
    for (std::size_t j = 0; j < c.scale.size(); ++j) {
        // For q = 4 the ramp (1,2,3) maps to (10,16,14); its common factor 2 comes out, leaving
        // (5,8,7) with scale 2.
        Stage next = advance(T, c.q);
        if (!c.primitive[j].empty()) {
            EXPECT_EQ(next.primitive, c.primitive[j]) << "T" << j + 1;
        }
        EXPECT_EQ(next.scale, c.scale[j]) << "T" << j + 1;
        // raw is the transfer of the previous primitive, g times the new one.
        EXPECT_EQ(next.raw, apply_B(T.primitive, c.q));
        // Integer division drops a remainder, so multiplying back on the next line proves that the
        // old scale divides the new one.
        const mpz_class g = next.scale / T.scale;
        EXPECT_EQ(next.scale, T.scale * g);
        for (std::size_t i = 0; i < next.raw.size(); ++i)
            EXPECT_EQ(next.raw[i], g * next.primitive[i]);
        T = std::move(next);
    }
}

// The chain keeps B^j(ramp) = scale * primitive exactly, far past the worked
// values, checked against repeated transfers by the explicit matrix.
TEST(StageChain, ScaleTimesPrimitiveIsTheFullIterate) {
    for (std::uint64_t q : {4u, 5u, 13u}) {
        Vector full(q - 1);
        for (std::size_t i = 0; i < full.size(); ++i)
            full[i] = static_cast<unsigned long>(i + 1);
        // T takes its own copy of the ramp here, before the loop overwrites full.
        Stage T{full, 1, {}};
        for (int j = 1; j <= 30; ++j) {
            // Both sides advance by one transfer per pass. By linearity B(scale * primitive) =
            // scale * g * new primitive, so moving g into scale must leave the product equal to
            // the plain iterate.
            full = reference::transfer_by_matrix(full, q);
            T = advance(T, q);
            for (std::size_t i = 0; i < full.size(); ++i)
                ASSERT_EQ(T.scale * T.primitive[i], full[i]) << "q=" << q << " j=" << j;
        }
    }
}

// The image of zero is zero, and the gcd of zeros is 0, which cannot be divided out. The macro
// compares the whole message, not a part of it.
TEST(Advance, ZeroVectorHasNoPositiveContent) {
    EXPECT_FAILS_WITH(advance(Stage{vec({0, 0, 0}), 1, {}}, 4), "nonpositive primitive content");
}

// For q = 4 the columns of B are (3,2,1), (2,4,2), (1,2,3), so
// B(-2, 1, 2) = (-2, 4, 6) and B(1, -1, 0) = (1, -2, -1).
TEST(Advance, ContentIsPositiveEvenForNegativeLeadingEntry) {
    // Starting from scale 3 shows that the factor 2 is multiplied in, giving 6. Taking out -2
    // instead would turn the leading entry positive and the scale negative.
    const Stage T{vec({-2, 1, 2}), 3, {}};
    const Stage next = advance(T, 4);
    EXPECT_EQ(next.raw, vec({-2, 4, 6}));
    EXPECT_EQ(next.primitive, vec({-1, 2, 3}));
    EXPECT_EQ(next.scale, 6);
}

// An entry of 1 in raw forces the gcd to 1, so primitive equals raw and the scale stays 7.
TEST(Advance, LeadingOneMeansContentOne) {
    const Stage T{vec({1, -1, 0}), 7, {}};
    const Stage next = advance(T, 4);
    EXPECT_EQ(next.raw, vec({1, -2, -1}));
    EXPECT_EQ(next.primitive, next.raw);
    EXPECT_EQ(next.scale, 7);
}

#include "stagetally/sums.hpp"
#include "stagetally/transfer.hpp"

#include "reference/closed_sums.hpp"
#include "support/vectors.hpp"

#include <algorithm>

#include <gtest/gtest.h>

using namespace stagetally;

namespace {
// The polynomial example: columns (1, p, p^2) for p = 1..4.
const Vector X0 = vec({1, 1, 1, 1}), X1 = vec({1, 2, 3, 4}), X2 = vec({1, 4, 9, 16});
const Vector U0 = vec({1, 0, 0}), U1 = vec({0, 1, 0}), U2 = vec({0, 0, 1});
} // namespace

TEST(Prefixes, FirstPositionHasNoPrefix) {
    Array3 A = arr(0, 0, 0), B = arr(0, 0, 0);
    const auto [first, second] = prefixes(arr(3, -4, 5), 1, A, B);
    EXPECT_EQ(first, arr(0, 0, 0));
    EXPECT_EQ(second, arr(0, 0, 0));
    EXPECT_EQ(A, arr(3, -4, 5));
    EXPECT_EQ(B, arr(3, -4, 5));
}

// Worked values along the polynomial example: at p = 1 first = second =
// (2, -3, 1) with A = (2, 3, 5), B = (3, 5, 9) after; at p = 3 first =
// (40, -34, 6) and second = (80, -76, 14).
TEST(Prefixes, RunningSumsAlongThePolynomialExample) {
    Array3 A = arr(0, 0, 0), B = arr(0, 0, 0);
    std::vector<std::pair<Array3, Array3>> got;
    for (std::size_t p = 0; p < 4; ++p)
        got.push_back(prefixes(arr(X0[p].get_si(), X1[p].get_si(), X2[p].get_si()), p + 1, A, B));
    EXPECT_EQ(got[1].first, arr(2, -3, 1));
    EXPECT_EQ(got[1].second, arr(2, -3, 1));
    EXPECT_EQ(got[3].first, arr(40, -34, 6));
    EXPECT_EQ(got[3].second, arr(80, -76, 14));
    EXPECT_EQ(A, arr(4, 10, 30));
}

TEST(Prefixes, StateAfterSecondPosition) {
    Array3 A = arr(0, 0, 0), B = arr(0, 0, 0);
    prefixes(arr(1, 1, 1), 1, A, B);
    prefixes(arr(1, 2, 4), 2, A, B);
    EXPECT_EQ(A, arr(2, 3, 5));
    EXPECT_EQ(B, arr(3, 5, 9));
}

struct SumCase {
    std::vector<Vector> x;
    Vector w;
    Array3 d;
    std::pair<long, long> pairs, triples;
};

class PairAndTripleSums : public testing::TestWithParam<SumCase> {};

// Worked values: the polynomial example gives (-23, -51) and (42, 48); unit
// columns with w = (1, 2, 3) give triples (-5, -5) and, by hand with
// det(d, e0, e1) = 1, det(d, e0, e2) = -1, det(d, e1, e2) = 1, pairs (2, -1); an empty weight
// vector gives zeros; a constant weight cancels every triple coefficient; one position has no pair.
INSTANTIATE_TEST_SUITE_P(
    Table, PairAndTripleSums,
    testing::Values(SumCase{{X0, X1, X2}, vec({4, 3, 2, 1}), arr(1, 2, 3), {-23, -51}, {42, 48}},
                    SumCase{{U0, U1, U2}, vec({1, 2, 3}), arr(1, 1, 1), {2, -1}, {-5, -5}},
                    SumCase{{X0, X1, X2}, vec({}), arr(1, 2, 3), {0, 0}, {0, 0}},
                    SumCase{{X0, X1, X2}, vec({5}), arr(1, 2, 3), {0, 0}, {0, 0}},
                    SumCase{{X0, X1, X2}, vec({7, 7, 7, 7}), arr(0, 0, 0), {0, 0}, {0, 0}}));

TEST_P(PairAndTripleSums, Values) {
    const auto& c = GetParam();
    const VectorTriple X{c.x[0], c.x[1], c.x[2]};
    const auto [p1, p2] = pairs(X, c.w, c.d);
    EXPECT_EQ(p1, c.pairs.first);
    EXPECT_EQ(p2, c.pairs.second);
    const auto [t1, t2] = triples(X, c.w);
    EXPECT_EQ(t1, c.triples.first);
    EXPECT_EQ(t2, c.triples.second);
}

// Closed forms summed over explicit pairs and triples, on signed data where
// the triple sums are negative, checked against the one-pass accumulation.
TEST(PairAndTripleSums, MatchExplicitEnumeration) {
    const Vector A = vec({3, -1, 4, -1, 5, -9, 2}), B = vec({-2, 7, 1, -8, 2, 8, -1}),
                 C = vec({1, 4, -1, 4, 2, -1, 3}), w = vec({-3, 5, 0, 2, -7, 1, 4});
    const Array3 d = arr(2, -5, 3);
    const VectorTriple X{A, B, C};
    const auto [tf, ts] = reference::triple_sum_times6(X, w);
    EXPECT_EQ(pairs(X, w, d), reference::pair_sum(X, w, d));
    EXPECT_EQ(triples(X, w), std::make_pair(mpz_class(tf / 6), mpz_class(ts / 6)));
    EXPECT_EQ(tf % 6, 0);
    EXPECT_EQ(ts % 6, 0);
}

// The pair sums of scaled vectors (g_0 x_0, g_1 x_1, g_2 x_2) from the
// running sums of the triple run on x: against the direct pair sums of the
// scaled vectors on the signed example, with contents of both signs and
// unequal sizes, one of them 1.
TEST(PairsByRunningSums, EqualTheDirectPairSumsOfTheScaledVectors) {
    const Vector A = vec({3, -1, 4, -1, 5, -9, 2}), B = vec({-2, 7, 1, -8, 2, 8, -1}),
                 C = vec({1, 4, -1, 4, 2, -1, 3}), w = vec({-3, 5, 0, 2, -7, 1, 4});
    const Array3 d = arr(2, -5, 3);
    for (const Array3& g : {arr(1, 1, 1), arr(3, -2, 5), arr(1, 7, -1), arr(1000003, 1, 12)}) {
        const auto scaled = [](const Vector& v, const mpz_class& factor) {
            Vector out(v.size());
            for (std::size_t i = 0; i < v.size(); ++i)
                out[i] = factor * v[i];
            return out;
        };
        const Vector gA = scaled(A, g[0]), gB = scaled(B, g[1]), gC = scaled(C, g[2]);
        EXPECT_EQ(pairs_by_running_sums({A, B, C}, g, w, d), pairs({gA, gB, gC}, w, d))
            << g[0] << " " << g[1] << " " << g[2];
    }
}

// The same on the chain's own windows, as the septets read them: the pair
// sums of the raw window S4, S3, S2 (with r and d = (S3, S2, S1) . r) equal
// those rebuilt from the primitive window and the contents of S4, S3, S2,
// at every septet of several alphabets up to limit 300.
TEST(PairsByRunningSums, EqualTheDirectPairSumsOnTheChainsWindows) {
    for (std::uint64_t alphabet : {1u, 2u, 5u, 13u, 40u}) {
        const std::uint64_t q = alphabet + 3;
        Vector r(q - 1), ramp(q - 1);
        for (std::size_t i = 0; i < q - 1; ++i) {
            r[i] = static_cast<unsigned long>(q - 1 - i);
            ramp[i] = static_cast<unsigned long>(i + 1);
        }
        std::array<Stage, 5> S;
        S[0] = Stage{ramp, 1, {}};
        for (int j = 1; j < 4; ++j)
            S[j] = advance(S[j - 1], q);
        for (int n0 = 21; n0 <= 300; n0 += 7) {
            S[4] = advance(S[3], q);
            const Array3 d{dot(S[3].primitive, r), dot(S[2].primitive, r), dot(S[1].primitive, r)};
            Array3 contents;
            for (int j = 4; j >= 2; --j)
                mpz_divexact(contents[4 - j].get_mpz_t(), S[j].scale.get_mpz_t(),
                             S[j - 1].scale.get_mpz_t());
            EXPECT_EQ(pairs_by_running_sums({S[4].primitive, S[3].primitive, S[2].primitive},
                                            contents, r, d),
                      pairs({S[4].raw, S[3].raw, S[2].raw}, r, d))
                << "alphabet " << alphabet << ", n0 " << n0;
            std::rotate(S.begin(), S.begin() + 1, S.end());
        }
    }
}

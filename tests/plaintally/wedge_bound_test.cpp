// The exterior-product bound of plaintally: the tensors written out
// coordinate by coordinate against the numerators, the bound against every
// septet of alphabets 1 .. 60, the growth factor against the chain, and a
// window that comes within a bit of it.
#include "plaintally/lanes/wedge_bound.hpp"
#include "plaintally/septet.hpp"

#include "fixtures.hpp"
#include "lane_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace plaintally;
using plaintally_test::transfer_by_matrix;
using plaintally_test::weights_of;

Vector ramp_of(std::uint64_t q) {
    Vector ramp(q - 1);
    for (std::size_t i = 0; i < q - 1; ++i)
        ramp[i] = static_cast<unsigned long>(i + 1);
    return ramp;
}

// R0 .. R4 = B^k(ramp) .. B^(k+4)(ramp).
Window chain_window(std::uint64_t q, std::uint64_t k) {
    Window R;
    R[0] = ramp_of(q);
    for (std::uint64_t j = 0; j < k; ++j)
        R[0] = dirichlet(R[0], q);
    for (int j = 1; j < 5; ++j)
        R[j] = dirichlet(R[j - 1], q);
    return R;
}

std::array<mpz_class, 7> undivided(std::array<mpz_class, 7> N) {
    N[2] *= 6;
    N[3] *= 6;
    return N;
}

std::array<mpz_class, 7> numerators_of(const Window& R, const Weights& W) {
    return undivided(septet_numerators(R, W.w, W.Bw, W.B2w, W.B2ones));
}

mpz_class det3(const Vector& a, const Vector& b, const Vector& c, std::size_t i, std::size_t j, std::size_t k) {
    const std::array<std::array<mpz_class, 3>, 3> M{{{a[i], b[i], c[i]}, {a[j], b[j], c[j]}, {a[k], b[k], c[k]}}};
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
}

struct Triple {
    std::size_t i, j, k;
};

std::vector<Triple> triples_of(std::size_t L) {
    std::vector<Triple> S;
    for (std::size_t k = 0; k < L; ++k)
        for (std::size_t j = 0; j < k; ++j)
            for (std::size_t i = 0; i < j; ++i)
                S.push_back({i, j, k});
    return S;
}

// The seven tensors from the kernels' definitions, one coordinate per
// position triple i < j < k (comments in wedge_bound.cpp say why each is so).
std::array<std::vector<mpz_class>, 7> tensors_written_out(const Weights& W, std::uint64_t q) {
    const std::size_t L = q - 1;
    std::vector<Vector> column(L); // b_a = B e_a, by the matrix
    for (std::size_t a = 0; a < L; ++a) {
        Vector e(L, 0);
        e[a] = 1;
        column[a] = transfer_by_matrix(e, q);
    }
    const Vector& w = W.w;
    std::array<std::vector<mpz_class>, 7> Z;
    for (const Triple& s : triples_of(L)) {
        const mpz_class weights = det3(W.w, W.Bw, W.B2w, s.i, s.j, s.k);
        const mpz_class c = w[s.k] * w[s.j] * w[s.j] * w[s.j] - w[s.k] * w[s.k] * w[s.k] * w[s.j];
        mpz_class pair = 0, spread_pair = 0;
        for (std::size_t b = 0; b < L; ++b)
            for (std::size_t a = 0; a < b; ++a) {
                const mpz_class d = w[b] * det3(w, column[a], column[b], s.i, s.j, s.k);
                pair += d;
                spread_pair += d * static_cast<unsigned long>(b - a);
            }
        Z[0].push_back(weights);
        Z[1].push_back(weights * static_cast<unsigned long>(s.i + 1));
        Z[2].push_back(c);
        Z[3].push_back(c * static_cast<unsigned long>(s.j - s.i));
        Z[4].push_back(pair);
        Z[5].push_back(spread_pair);
        Z[6].push_back(det3(W.w, W.Bw, W.B2ones, s.i, s.j, s.k));
    }
    return Z;
}

// For small spans the seven numerators of chain windows equal
// <wedge^3 X, Z> with X the window each reads, and |Z|^2 is what the bound
// computes (exactly, and under its rounded norm squared).
TEST(WedgeBound, TensorsWrittenOutGiveTheNumeratorsAndTheirNorms) {
    for (std::uint64_t q : {6u, 9u, 12u}) {
        const Weights W = weights_of(q);
        const auto Z = tensors_written_out(W, q);
        const auto squared = tensor_norms_squared(W, q);
        const WedgeBound bound = wedge_bound_for(W, q);
        ASSERT_TRUE(bound.available);
        for (int n = 0; n < 7; ++n) {
            mpz_class norm = 0;
            for (const mpz_class& z : Z[n])
                norm += z * z;
            EXPECT_EQ(squared[n], norm) << "q " << q << ", numerator " << n;
            EXPECT_LE(norm, bound.tensor_norm[n] * bound.tensor_norm[n]) << "q " << q << ", numerator " << n;
        }
        for (std::uint64_t k : {0u, 1u, 4u}) {
            const Window R = chain_window(q, k);
            const auto N = numerators_of(R, W);
            const auto S = triples_of(q - 1);
            for (int n = 0; n < 7; ++n) {
                const Vector& a = reads_upper_window[n] ? R[3] : R[2];
                const Vector& b = reads_upper_window[n] ? R[2] : R[1];
                const Vector& c = reads_upper_window[n] ? R[1] : R[0];
                mpz_class form = 0;
                for (std::size_t t = 0; t < S.size(); ++t)
                    form += det3(a, b, c, S[t].i, S[t].j, S[t].k) * Z[n][t];
                EXPECT_EQ(N[n], form) << "q " << q << ", septet " << k << ", numerator " << n;
            }
        }
    }
}

// At q = 1000 the pair tensors' matrix entries pass 2^64 (the 128-bit
// columns and their 256-bit sum of squares are then all used): the norms
// equal those from big-integer columns P e_j = B (C (B e_j)).
TEST(WedgeBound, PairTensorNormsAtALargeSpanEqualThoseFromExactColumns) {
    const std::uint64_t q = 1000;
    const std::size_t L = q - 1;
    const Weights W = weights_of(q);
    const auto squared = tensor_norms_squared(W, q);
    // (C v)_i = sum_{k>i} c_ik v_k - sum_{k<i} c_ki v_k, c_ik = w_k or (k - i) w_k.
    const auto apply_c = [&](const Vector& v, bool spread) {
        Vector out(L);
        for (std::size_t i = 0; i < L; ++i) {
            mpz_class s = 0;
            for (std::size_t k = 0; k < L; ++k) {
                const mpz_class c = k > i ? mpz_class(W.w[k] * (spread ? k - i : 1)) : mpz_class(W.w[i] * (spread ? i - k : 1));
                if (k > i)
                    s += c * v[k];
                else if (k < i)
                    s -= c * v[k];
            }
            out[i] = s;
        }
        return out;
    };
    std::size_t widest_entry = 0;
    for (bool spread : {false, true}) {
        mpz_class norm = 0;
        // Every column through running sums (C by its definition on every
        // column would take L^3 products), checked against the definition
        // on three columns.
        for (std::size_t j = 0; j < L; ++j) {
            Vector e(L, 0);
            e[j] = 1;
            const Vector b = dirichlet(e, q);
            Vector c(L);
            mpz_class above = 0, below = 0, above_k = 0, below_k = 0;
            for (std::size_t k = 0; k < L; ++k) {
                above += W.w[k] * b[k];
                above_k += W.w[k] * b[k] * static_cast<unsigned long>(k);
            }
            for (std::size_t i = 0; i < L; ++i) {
                above -= W.w[i] * b[i];
                above_k -= W.w[i] * b[i] * static_cast<unsigned long>(i);
                const unsigned long ii = static_cast<unsigned long>(i);
                c[i] = spread ? mpz_class((above_k - ii * above) - W.w[i] * (ii * below - below_k))
                               : mpz_class(above - W.w[i] * below);
                below += b[i];
                below_k += b[i] * ii;
            }
            if (j == 0 || j == L / 2 || j == L - 1) {
                EXPECT_EQ(c, apply_c(b, spread)) << "column " << j;
            }
            const Vector column = dirichlet(c, q);
            for (std::size_t i = 0; i < j; ++i) {
                norm += column[i] * column[i];
                widest_entry = std::max(widest_entry, mpz_sizeinbase(column[i].get_mpz_t(), 2));
            }
        }
        const Vector Pw = dirichlet(apply_c(W.Bw, spread), q);
        mpz_class ww = 0, pw = 0;
        for (std::size_t i = 0; i < L; ++i) {
            ww += W.w[i] * W.w[i];
            pw += Pw[i] * Pw[i];
        }
        EXPECT_EQ(squared[spread ? 5 : 4], ww * norm - pw) << "spread " << spread;
    }
    EXPECT_GT(widest_entry, 64u);
}

std::size_t widest(const std::array<mpz_class, 7>& N) {
    std::size_t bits = 0;
    for (const mpz_class& x : N)
        bits = std::max(bits, mpz_sizeinbase(x.get_mpz_t(), 2));
    return bits;
}

// Every septet of alphabets 1 .. 60 up to limit 300 (k = 0 .. 41): the
// widest true numerator (exact kernels on the exact chain) never passes the
// bound, and the followed window norm stays above the window's exact one.
TEST(WedgeBound, HoldsOnEverySeptetOfAlphabetsOneToSixty) {
    for (std::uint64_t alphabet = 1; alphabet <= 60; ++alphabet) {
        const std::uint64_t q = alphabet + 3;
        const Weights W = weights_of(q);
        WedgeBound bound = wedge_bound_for(W, q);
        ASSERT_TRUE(bound.available);
        Window R = chain_window(q, 0);
        for (std::uint64_t k = 0; 27 + 7 * k <= 300 + 6; ++k) {
            const std::string at = "alphabet " + std::to_string(alphabet) + ", septet " + std::to_string(k);
            EXPECT_LE(widest(numerators_of(R, W)), wedge_numerator_bits(bound)) << at;
            const mpz_class gram = gram_determinant(R[2], R[1], R[0]);
            EXPECT_GE(bound.window * bound.window, gram << (2 * wedge_fraction_bits)) << at;
            std::rotate(R.begin(), R.begin() + 1, R.end());
            R[4] = dirichlet(R[3], q);
            next_wedge_bound(bound);
        }
    }
}

// q = 4: B is 3 x 3 with det B = q^L / det(Delta) = 4^3 / 4 = 16 (det of the
// second difference of size L is L + 1), the product of its three
// eigenvalues: the growth is 16 to within the Taylor and pi rounding.
TEST(WedgeBound, GrowthOfTheSmallestSpanIsTheTransfersDeterminant) {
    const mpz_class growth = three_eigenvalue_growth(4), exact = mpz_class(16) << wedge_fraction_bits;
    EXPECT_GE(growth, exact);
    EXPECT_LE(growth, exact + (exact >> 12));
}

// Along the chain, |wedge^3 W_(k+1)| / |wedge^3 W_k| (exact Gram
// determinants) never passes the growth, and after 40 septets (the window
// aligned with the three top eigenvectors, the rest falling off as
// (lambda4/lambda3)^k) it is within 1 % of it.
TEST(WedgeBound, GrowthIsReachedByTheChainAndNeverExceeded) {
    for (std::uint64_t q : {4u, 6u, 9u, 12u, 30u}) {
        const mpz_class growth = three_eigenvalue_growth(q);
        Window R = chain_window(q, 0);
        mpz_class gram = gram_determinant(R[2], R[1], R[0]);
        for (int k = 0; k < 40; ++k) {
            std::rotate(R.begin(), R.begin() + 1, R.end());
            R[4] = dirichlet(R[3], q);
            const mpz_class next = gram_determinant(R[2], R[1], R[0]);
            // next / gram <= (growth / 2^64)^2
            EXPECT_LE(next << (2 * wedge_fraction_bits), growth * growth * gram) << "q " << q << ", septet " << k;
            if (k == 39) { // next / gram >= (0.99 growth / 2^64)^2
                EXPECT_GE(10000 * (next << (2 * wedge_fraction_bits)), 99 * 99 * growth * growth * gram)
                    << "q " << q;
            }
            gram = next;
        }
    }
}

// The upper window (R3, R2, R1) = (w, B w, B^2 ones) has the wedge of the
// images that cb(upper, mixed) reads: N6 = det(X^T X) = |wedge^3 X| |Z6|,
// Cauchy-Schwarz with equality, and Z6 is the widest upper tensor (by 7 to
// 19 bits over q = 12 .. 1000). With R0 = 0 the lower numerators vanish, so
// the bound is N6 up to its roundings: within one bit. A bound lowered by
// two bits fails. (The pair sums need a chain window for their tensor, so
// only N6 is compared.)
TEST(WedgeBound, ComesWithinOneBitOfAWindowWithTheWedgeOfTheImages) {
    for (std::uint64_t q : {12u, 45u, 200u}) {
        const Weights W = weights_of(q);
        const WedgeBound bound = wedge_bound_for(W, q);
        Window R;
        R[3] = W.w;
        R[2] = W.Bw;
        R[1] = W.B2ones;
        R[0] = Vector(q - 1, 0);
        R[4] = dirichlet(R[3], q);
        const auto N = numerators_of(R, W);
        const mpz_class gram = gram_determinant(R[3], R[2], R[1]);
        EXPECT_EQ(N[6], gram) << "q " << q;
        const std::size_t bits = wedge_numerator_bits(bound.tensor_norm, fixed_point_root(0), fixed_point_root(gram));
        EXPECT_LE(mpz_sizeinbase(N[6].get_mpz_t(), 2), bits) << "q " << q;
        EXPECT_GE(mpz_sizeinbase(N[6].get_mpz_t(), 2) + 1, bits) << "q " << q;
    }
}

} // namespace

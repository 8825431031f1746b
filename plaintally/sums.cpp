#include "plaintally/sums.hpp"

#include <stdexcept>

namespace plaintally {

namespace {

Array3 column_at(const VectorTriple& X, std::size_t p) {
    return {X[0].get()[p], X[1].get()[p], X[2].get()[p]};
}

Array3 zeros() { return {0, 0, 0}; }

} // namespace

// T = k A - B = sum_{r<p} (p+1 - (r+1)) x_r = sum_{r<p} (p-r) x_r, so the
// exterior products with v are the plain and the distance-weighted sums of
// exterior(x_r, v) over the earlier positions.
std::pair<Array3, Array3> before_insert(const Array3& v, std::uint64_t k, Array3& A, Array3& B) {
    const unsigned long weight = static_cast<unsigned long>(k);
    Array3 T;
    for (int c = 0; c < 3; ++c) {
        mpz_mul_ui(T[c].get_mpz_t(), A[c].get_mpz_t(), weight);
        T[c] -= B[c];
    }
    std::pair<Array3, Array3> result{exterior(A, v), exterior(T, v)};
    for (int c = 0; c < 3; ++c) {
        A[c] += v[c];
        mpz_addmul_ui(B[c].get_mpz_t(), v[c].get_mpz_t(), weight);
    }
    return result;
}

// det(d, x_q, x_p) = d . exterior(x_q, x_p), so d can wait until the end:
// S1 and S2 collect the weighted exterior sums and d meets them once.
std::pair<mpz_class, mpz_class> ordered_pair(const VectorTriple& X, const Vector& w,
                                             const Array3& d) {
    Array3 A = zeros(), B = zeros(), S1 = zeros(), S2 = zeros();
    for (std::size_t p = 0; p < w.size(); ++p) {
        const auto [R1, R2] = before_insert(column_at(X, p), p + 1, A, B);
        for (int c = 0; c < 3; ++c)
            mpz_addmul(S1[c].get_mpz_t(), w[p].get_mpz_t(), R1[c].get_mpz_t());
        for (int c = 0; c < 3; ++c)
            mpz_addmul(S2[c].get_mpz_t(), w[p].get_mpz_t(), R2[c].get_mpz_t());
    }
    return {inner(d, S1), inner(d, S2)};
}

// Before position p is folded in, U_t = sum_{q<p} w[q] R_t(q) and
// V_t = sum_{q<p} w[q]^3 R_t(q), R_t(q) being what before_insert gave at q
// (R_0(q) = sum_{r<q} exterior(x_r, x_q), R_1 the same weighted by q-r).
// Since x_p . exterior(x_r, x_q) = det(x_r, x_q, x_p), the one inner product
// x_p . (w[p] V_t - w[p]^3 U_t) adds every triple r < q < p with its
// coefficient w[p] w[q]^3 - w[p]^3 w[q] = w[p] w[q] (w[q] - w[p]) (w[q] + w[p]),
// a multiple of 6 for all integers: it is even (two odd weights have an even
// difference) and divisible by 3 (two weights prime to 3 are congruent or
// opposite mod 3, so their difference or their sum is a multiple of 3).
std::pair<mpz_class, mpz_class> ordered_triple(const VectorTriple& X, const Vector& w) {
    Array3 A = zeros(), B = zeros();
    std::array<Array3, 2> U{zeros(), zeros()}, V{zeros(), zeros()};
    std::array<mpz_class, 2> r{0, 0};
    Array3 G;
    mpz_class cube;
    for (std::size_t p = 0; p < w.size(); ++p) {
        const Array3 v = column_at(X, p);
        const mpz_srcptr wp = w[p].get_mpz_t();
        mpz_mul(cube.get_mpz_t(), wp, wp);
        mpz_mul(cube.get_mpz_t(), cube.get_mpz_t(), wp);
        const auto [R0, R1] = before_insert(v, p + 1, A, B);
        const std::array<const Array3*, 2> R{&R0, &R1};
        for (int t = 0; t < 2; ++t) {
            for (int j = 0; j < 3; ++j) {
                mpz_mul(G[j].get_mpz_t(), wp, V[t][j].get_mpz_t());
                mpz_submul(G[j].get_mpz_t(), cube.get_mpz_t(), U[t][j].get_mpz_t());
            }
            r[t] += inner(v, G);
            for (int j = 0; j < 3; ++j) {
                mpz_addmul(U[t][j].get_mpz_t(), wp, (*R[t])[j].get_mpz_t());
                mpz_addmul(V[t][j].get_mpz_t(), cube.get_mpz_t(), (*R[t])[j].get_mpz_t());
            }
        }
    }
    for (auto& sum : r) {
        if (!mpz_divisible_ui_p(sum.get_mpz_t(), 6))
            throw std::runtime_error("triple not divisible by6");
        mpz_divexact_ui(sum.get_mpz_t(), sum.get_mpz_t(), 6);
    }
    return {r[0], r[1]};
}

} // namespace plaintally

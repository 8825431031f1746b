#include "plaintally/sums.hpp"

#include <stdexcept>

namespace plaintally {

// T = k A - B = sum_{r<p} (p+1 - (r+1)) x_r = sum_{r<p} (p-r) x_r, so the
// exterior products with v are the plain and the distance-weighted sums of
// exterior(x_r, v) over the earlier positions.
void before_insert_into(const Triple& v, std::uint64_t k, Array3& A, Array3& B, Array3& T,
                        Array3& first, Array3& second) {
    const unsigned long weight = static_cast<unsigned long>(k);
    for (int c = 0; c < 3; ++c) {
        mpz_mul_ui(T[c].get_mpz_t(), A[c].get_mpz_t(), weight);
        mpz_sub(T[c].get_mpz_t(), T[c].get_mpz_t(), B[c].get_mpz_t());
    }
    exterior_into(first, triple_of(A), v);
    exterior_into(second, triple_of(T), v);
    for (int c = 0; c < 3; ++c) {
        mpz_add(A[c].get_mpz_t(), A[c].get_mpz_t(), v[c]);
        mpz_addmul_ui(B[c].get_mpz_t(), v[c], weight);
    }
}

std::pair<Array3, Array3> before_insert(const Array3& v, std::uint64_t k, Array3& A, Array3& B) {
    Array3 T;
    std::pair<Array3, Array3> result;
    before_insert_into(triple_of(v), k, A, B, T, result.first, result.second);
    return result;
}

// det(d, x_q, x_p) = d . exterior(x_q, x_p), so d can wait until the end:
// S1 and S2 collect the weighted exterior sums and d meets them once.
std::pair<mpz_class, mpz_class> ordered_pair(const VectorTriple& X, const Vector& w,
                                             const Array3& d) {
    const std::size_t L = w.size();
    // Accumulators live for the whole call, sized once: prefix sums a few
    // bits above the entries, exterior products twice that, their weighted
    // sums one weight more.
    const mp_bitcnt_t bits = widest(X, L) + 64;
    const mp_bitcnt_t summed = 2 * bits + widest(w, L) + 64;
    Array3 A, B, T, R1, R2, S1, S2;
    for (Array3* a : {&A, &B, &T})
        presize(*a, bits);
    for (Array3* a : {&R1, &R2})
        presize(*a, 2 * bits);
    for (Array3* a : {&S1, &S2})
        presize(*a, summed);
    for (std::size_t p = 0; p < L; ++p) {
        before_insert_into(triple_at(X, p), p + 1, A, B, T, R1, R2);
        const mpz_srcptr wp = w[p].get_mpz_t();
        for (int c = 0; c < 3; ++c)
            mpz_addmul(S1[c].get_mpz_t(), wp, R1[c].get_mpz_t());
        for (int c = 0; c < 3; ++c)
            mpz_addmul(S2[c].get_mpz_t(), wp, R2[c].get_mpz_t());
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
    const std::size_t L = w.size();
    const mp_bitcnt_t bits = widest(X, L) + 64;
    const mp_bitcnt_t summed = 2 * bits + 3 * widest(w, L) + 64;
    Array3 A, B, T, G;
    std::array<Array3, 2> R, U, V;
    for (Array3* a : {&A, &B, &T})
        presize(*a, bits);
    for (int t = 0; t < 2; ++t) {
        presize(R[t], 2 * bits);
        presize(U[t], summed);
        presize(V[t], summed);
    }
    presize(G, summed + widest(w, L));
    std::array<mpz_class, 2> r;
    mpz_class cube;
    for (std::size_t p = 0; p < L; ++p) {
        const Triple v = triple_at(X, p);
        const mpz_srcptr wp = w[p].get_mpz_t();
        mpz_mul(cube.get_mpz_t(), wp, wp);
        mpz_mul(cube.get_mpz_t(), cube.get_mpz_t(), wp);
        before_insert_into(v, p + 1, A, B, T, R[0], R[1]);
        for (int t = 0; t < 2; ++t) {
            for (int j = 0; j < 3; ++j) {
                mpz_mul(G[j].get_mpz_t(), wp, V[t][j].get_mpz_t());
                mpz_submul(G[j].get_mpz_t(), cube.get_mpz_t(), U[t][j].get_mpz_t());
            }
            accumulate_inner(r[t].get_mpz_t(), v, triple_of(G));
            for (int j = 0; j < 3; ++j) {
                mpz_addmul(U[t][j].get_mpz_t(), wp, R[t][j].get_mpz_t());
                mpz_addmul(V[t][j].get_mpz_t(), cube.get_mpz_t(), R[t][j].get_mpz_t());
            }
        }
    }
    for (auto& sum : r) {
        if (!mpz_divisible_ui_p(sum.get_mpz_t(), 6))
            throw std::runtime_error("triple not divisible by6");
        mpz_divexact_ui(sum.get_mpz_t(), sum.get_mpz_t(), 6);
    }
    return {std::move(r[0]), std::move(r[1])};
}

} // namespace plaintally

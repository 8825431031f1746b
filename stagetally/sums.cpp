#include "stagetally/sums.hpp"

#include <stdexcept>

namespace stagetally {

void prefixes_into(const Column& v, std::uint64_t k, Array3& A, Array3& B, Array3& T,
                   Array3& first, Array3& second) {
    const unsigned long kk = static_cast<unsigned long>(k);
    // T = k A - B = sum_{r<p} (k-1-r) x_r.
    for (int c = 0; c < 3; ++c) {
        mpz_mul_ui(T[c].get_mpz_t(), A[c].get_mpz_t(), kk);
        mpz_sub(T[c].get_mpz_t(), T[c].get_mpz_t(), B[c].get_mpz_t());
    }
    cross_into(first, entries(A), v);
    cross_into(second, entries(T), v);
    for (int c = 0; c < 3; ++c) {
        mpz_add(A[c].get_mpz_t(), A[c].get_mpz_t(), v[c]);
        mpz_addmul_ui(B[c].get_mpz_t(), v[c], kk);
    }
}

std::pair<Array3, Array3> prefixes(const Array3& v, std::uint64_t k, Array3& A, Array3& B) {
    Array3 T;
    std::pair<Array3, Array3> result;
    prefixes_into(entries(v), k, A, B, T, result.first, result.second);
    return result;
}

std::pair<mpz_class, mpz_class> pairs(const VectorTriple& X, const Vector& w, const Array3& d) {
    const std::size_t L = w.size();
    // Every accumulator lives for the whole call, sized once for its largest
    // value: the prefix sums are a few bits above the entries, the cross
    // products twice that, the weighted sums of cross products one weight more.
    const mp_bitcnt_t bits = entry_bits(X, L) + 64;
    const mp_bitcnt_t weighted = 2 * bits + entry_bits(w, L) + 64;
    Array3 A, B, T, R1, R2, S1, S2;
    for (Array3* a : {&A, &B, &T})
        reserve_bits(*a, bits);
    for (Array3* a : {&R1, &R2})
        reserve_bits(*a, 2 * bits);
    for (Array3* a : {&S1, &S2})
        reserve_bits(*a, weighted);
    for (std::size_t p = 0; p < L; ++p) {
        prefixes_into(column(X, p), p + 1, A, B, T, R1, R2);
        const mpz_srcptr wp = w[p].get_mpz_t();
        for (int c = 0; c < 3; ++c)
            mpz_addmul(S1[c].get_mpz_t(), wp, R1[c].get_mpz_t());
        for (int c = 0; c < 3; ++c)
            mpz_addmul(S2[c].get_mpz_t(), wp, R2[c].get_mpz_t());
    }
    return {dot(d, S1), dot(d, S2)};
}

// At position p, U_t = sum_{q<p} w[q] R_t(q) and V_t = sum_{q<p} w[q]^3 R_t(q),
// where R_t(q) is what prefixes returned at q. Then
// w[p] dot(x_p, V_t) - w[p]^3 dot(x_p, U_t) adds the terms of all triples
// r < q < p, since dot(x_p, cross(x_r, x_q)) = det(x_r, x_q, x_p).
std::pair<mpz_class, mpz_class> triples(const VectorTriple& X, const Vector& w) {
    const std::size_t L = w.size();
    const mp_bitcnt_t bits = entry_bits(X, L) + 64;
    const mp_bitcnt_t weighted = 2 * bits + 3 * entry_bits(w, L) + 64;
    Array3 A, B, T;
    std::array<Array3, 2> R, U, V;
    for (Array3* a : {&A, &B, &T})
        reserve_bits(*a, bits);
    for (int t = 0; t < 2; ++t) {
        reserve_bits(R[t], 2 * bits);
        reserve_bits(U[t], weighted);
        reserve_bits(V[t], weighted);
    }
    std::array<mpz_class, 2> r;
    mpz_class cube, s;
    mpz_realloc2(s.get_mpz_t(), weighted + bits);
    for (std::size_t p = 0; p < L; ++p) {
        const Column v = column(X, p);
        const mpz_srcptr wp = w[p].get_mpz_t();
        mpz_mul(cube.get_mpz_t(), wp, wp);
        mpz_mul(cube.get_mpz_t(), cube.get_mpz_t(), wp);
        prefixes_into(v, p + 1, A, B, T, R[0], R[1]);
        for (int t = 0; t < 2; ++t) {
            // r_t += w[p] dot(v, V_t) - cube dot(v, U_t)
            dot_into(s.get_mpz_t(), v, entries(V[t]));
            mpz_addmul(r[t].get_mpz_t(), wp, s.get_mpz_t());
            dot_into(s.get_mpz_t(), v, entries(U[t]));
            mpz_submul(r[t].get_mpz_t(), cube.get_mpz_t(), s.get_mpz_t());
            for (int j = 0; j < 3; ++j) {
                mpz_addmul(U[t][j].get_mpz_t(), wp, R[t][j].get_mpz_t());
                mpz_addmul(V[t][j].get_mpz_t(), cube.get_mpz_t(), R[t][j].get_mpz_t());
            }
        }
    }
    // Each coefficient w_p w_q (w_q - w_p)(w_q + w_p) is a multiple of 6, so
    // a remainder here means the accumulation went wrong.
    for (int t = 0; t < 2; ++t) {
        if (!mpz_divisible_ui_p(r[t].get_mpz_t(), 6))
            throw std::runtime_error("inexact triple division");
        mpz_divexact_ui(r[t].get_mpz_t(), r[t].get_mpz_t(), 6);
    }
    return {std::move(r[0]), std::move(r[1])};
}

} // namespace stagetally

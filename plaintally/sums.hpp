#pragma once
// Weighted sums over ordered pairs and ordered triples of positions of one
// vector triple, in a single pass with running prefix sums; templates over
// the arithmetic, with the exact forms at the end.
#include "plaintally/kernels.hpp"

#include <utility>

namespace plaintally {

// The step of position p with weight k = p+1. On entry A = sum_{r<p} x_r and
// B = sum_{r<p} (r+1) x_r. T = k A - B = sum_{r<p} (p-r) x_r, so
// first = exterior(A, v) = sum_{r<p} exterior(x_r, v) and
// second = exterior(T, v) = sum_{r<p} (p-r) exterior(x_r, v), the current
// column not being part of its own prefix; then v joins A and k v joins B.
// first, second and T must be distinct from A, B and v.
template <Arithmetic Ar, class V>
void before_insert_into(const Ar& ar, const V& v, const typename Ar::Word& k, typename Ar::Array3& A,
                        typename Ar::Array3& B, typename Ar::Array3& T, typename Ar::Array3& first,
                        typename Ar::Array3& second) {
    for (int c = 0; c < 3; ++c)
        ar.scaled_minus(T[c], A[c], k, B[c]);
    exterior_into(ar, first, A, v);
    exterior_into(ar, second, T, v);
    for (int c = 0; c < 3; ++c) {
        ar.add(A[c], v[c]);
        ar.addmul_word(B[c], v[c], k);
    }
}

// Over the positions of w:
// first  = sum_{q<p} w[p] det(d, x_q, x_p)
// second = sum_{q<p} (p-q) w[p] det(d, x_q, x_p).
// det(d, x_q, x_p) = d . exterior(x_q, x_p), so d can wait until the end:
// S1 and S2 collect the weighted exterior sums and d meets them once.
template <Arithmetic Ar>
std::pair<typename Ar::Value, typename Ar::Value> ordered_pair(const Ar& ar, const TripleOf<Ar>& X,
                                                               Entries<Ar> w,
                                                               const typename Ar::Array3& d) {
    using Array = typename Ar::Array3;
    Array A, B, T, R1, R2, S1, S2;
    for (Array* a : {&A, &B, &S1, &S2})
        for (auto& x : *a)
            ar.zero(x);
    for (std::size_t p = 0; p < w.size(); ++p) {
        before_insert_into(ar, triple_at<Ar>(X, p), ar.word(p + 1), A, B, T, R1, R2);
        const auto& wp = Ar::load(w[p]);
        for (int c = 0; c < 3; ++c)
            ar.addmul(S1[c], wp, R1[c]);
        for (int c = 0; c < 3; ++c)
            ar.addmul(S2[c], wp, R2[c]);
    }
    std::pair<typename Ar::Value, typename Ar::Value> result;
    ar.zero(result.first);
    ar.zero(result.second);
    ar.add_inner3(result.first, d, S1);
    ar.add_inner3(result.second, d, S2);
    return result;
}

// Six times the ordered triple sums:
// first  = sum_{r<q<p} (w[p] w[q]^3 - w[p]^3 w[q]) det(x_r, x_q, x_p)
// second = the same with the extra factor (q-r).
// Before position p is folded in, U_t = sum_{q<p} w[q] R_t(q) and
// V_t = sum_{q<p} w[q]^3 R_t(q), R_t(q) being what before_insert gave at q.
// Since x_p . exterior(x_r, x_q) = det(x_r, x_q, x_p), the one inner product
// x_p . (w[p] V_t - w[p]^3 U_t) adds every triple r < q < p with its
// coefficient.
template <Arithmetic Ar>
std::pair<typename Ar::Value, typename Ar::Value> ordered_triple_sums(const Ar& ar,
                                                                      const TripleOf<Ar>& X,
                                                                      Entries<Ar> w) {
    using Array = typename Ar::Array3;
    Array A, B, T, G;
    std::array<Array, 2> R, U, V;
    for (Array* a : {&A, &B, &U[0], &U[1], &V[0], &V[1]})
        for (auto& x : *a)
            ar.zero(x);
    std::array<typename Ar::Value, 2> r;
    ar.zero(r[0]);
    ar.zero(r[1]);
    typename Ar::Value square, cube;
    for (std::size_t p = 0; p < w.size(); ++p) {
        const auto v = triple_at<Ar>(X, p);
        const auto& wp = Ar::load(w[p]);
        ar.mul(square, wp, wp);
        ar.mul(cube, square, wp);
        before_insert_into(ar, v, ar.word(p + 1), A, B, T, R[0], R[1]);
        for (int t = 0; t < 2; ++t) {
            for (int j = 0; j < 3; ++j)
                ar.cross_term(G[j], wp, V[t][j], cube, U[t][j]);
            ar.add_inner3(r[t], v, G);
            for (int j = 0; j < 3; ++j) {
                ar.addmul(U[t][j], wp, R[t][j]);
                ar.addmul(V[t][j], cube, R[t][j]);
            }
        }
    }
    return {r[0], r[1]};
}

// Each coefficient w_p w_q (w_q - w_p)(w_q + w_p) is a multiple of 6 for all
// integers: it is even (two odd weights have an even difference) and
// divisible by 3 (two weights prime to 3 are congruent or opposite mod 3).
// A remainder means the accumulation went wrong: "triple not divisible by6",
// the first sum tested and divided before the second.
std::pair<mpz_class, mpz_class> divided_by_six(std::pair<mpz_class, mpz_class> sums);

// The exact forms.
std::pair<Array3, Array3> before_insert(const Array3& v, std::uint64_t k, Array3& A, Array3& B);
std::pair<mpz_class, mpz_class> ordered_pair(const VectorTriple& X, const Vector& w, const Array3& d);
// divided_by_six(ordered_triple_sums(X, w)).
std::pair<mpz_class, mpz_class> ordered_triple(const VectorTriple& X, const Vector& w);

} // namespace plaintally

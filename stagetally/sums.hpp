#pragma once
// Weighted sums over ordered pairs and triples of positions, computed in one
// pass with running prefix sums; written once over a number system.
#include "stagetally/kernels.hpp"

#include <utility>

namespace stagetally {

// One position's step with k = p+1. On entry A = sum_{r<p} x_r and
// B = sum_{r<p} (r+1) x_r; sets first = sum_{r<p} cross(x_r, v) and
// second = sum_{r<p} (p-r) cross(x_r, v), then adds v to A and k v to B.
// T is scratch for k A - B = sum_{r<p} (p-r) x_r. None of first, second and
// T may be A, B or an entry of v.
template <NumberSystem Ring, class V>
void prefixes_into(const Ring& ring, const V& v, const typename Ring::Word& k,
                   typename Ring::Array3& A, typename Ring::Array3& B, typename Ring::Array3& T,
                   typename Ring::Array3& first, typename Ring::Array3& second) {
    for (int c = 0; c < 3; ++c)
        ring.word_times_minus(T[c], A[c], k, B[c]);
    cross_into(ring, first, A, v);
    cross_into(ring, second, T, v);
    for (int c = 0; c < 3; ++c) {
        ring.add(A[c], v[c]);
        ring.addmul_word(B[c], v[c], k);
    }
}

// first  = sum_{q<p} w[p] det(d, x_q, x_p)
// second = sum_{q<p} (p-q) w[p] det(d, x_q, x_p); positions run over len(w).
// det(d, x_q, x_p) = dot(d, cross(x_q, x_p)), so d waits until the end.
template <NumberSystem Ring>
std::pair<typename Ring::Value, typename Ring::Value>
pairs(const Ring& ring, const TripleOf<Ring>& X, VectorOf<Ring> w, const typename Ring::Array3& d) {
    using Array = typename Ring::Array3;
    Array A, B, T, R1, R2, S1, S2;
    for (Array* a : {&A, &B, &S1, &S2})
        for (auto& x : *a)
            ring.zero(x);
    for (std::size_t p = 0; p < w.size(); ++p) {
        const auto v = column<Ring>(X, p);
        prefixes_into(ring, v, ring.word(p + 1), A, B, T, R1, R2);
        const auto& wp = Ring::load(w[p]);
        for (int c = 0; c < 3; ++c)
            ring.addmul(S1[c], wp, R1[c]);
        for (int c = 0; c < 3; ++c)
            ring.addmul(S2[c], wp, R2[c]);
    }
    std::pair<typename Ring::Value, typename Ring::Value> result;
    ring.set_dot(result.first, d, S1);
    ring.set_dot(result.second, d, S2);
    return result;
}

// The two triple sums (six times their values, undivided) and the running
// cross sums they were built on.
template <NumberSystem Ring> struct TripleRun {
    typename Ring::Value first, second;
    std::array<typename Ring::Array3, 2> running; // U_1, U_2 after the last position
};

// Six times the triple sums, undivided:
// first  = sum_{r<q<p} (w[p] w[q]^3 - w[p]^3 w[q]) det(x_r, x_q, x_p)
// second = the same with the extra factor (q-r).
// At position p, U_t = sum_{q<p} w[q] R_t(q) and V_t = sum_{q<p} w[q]^3 R_t(q),
// where R_t(q) is what prefixes gave at q; w[p] dot(x_p, V_t) - w[p]^3
// dot(x_p, U_t) then adds the terms of all triples r < q < p, since
// dot(x_p, cross(x_r, x_q)) = det(x_r, x_q, x_p). After the last position
// U_t = sum_q w[q] R_t(q), which is what the pair sums of the same vectors
// accumulate (pairs_from_running_sums).
template <NumberSystem Ring>
TripleRun<Ring> triple_run(const Ring& ring, const TripleOf<Ring>& X, VectorOf<Ring> w) {
    using Array = typename Ring::Array3;
    TripleRun<Ring> run;
    Array A, B, T;
    std::array<Array, 2> R, V;
    auto& U = run.running;
    for (Array* a : {&A, &B, &U[0], &U[1], &V[0], &V[1]})
        for (auto& x : *a)
            ring.zero(x);
    std::array<typename Ring::Value, 2> r;
    ring.zero(r[0]);
    ring.zero(r[1]);
    typename Ring::Value cube, s;
    for (std::size_t p = 0; p < w.size(); ++p) {
        const auto v = column<Ring>(X, p);
        const auto& wp = Ring::load(w[p]);
        ring.mul(s, wp, wp);
        ring.mul(cube, s, wp);
        prefixes_into(ring, v, ring.word(p + 1), A, B, T, R[0], R[1]);
        for (int t = 0; t < 2; ++t) {
            ring.set_dot(s, v, V[t]);
            ring.addmul(r[t], wp, s);
            ring.set_dot(s, v, U[t]);
            ring.submul(r[t], cube, s);
            for (int j = 0; j < 3; ++j) {
                ring.addmul(U[t][j], wp, R[t][j]);
                ring.addmul(V[t][j], cube, R[t][j]);
            }
        }
    }
    run.first = r[0];
    run.second = r[1];
    return run;
}

template <NumberSystem Ring>
std::pair<typename Ring::Value, typename Ring::Value>
triple_sums(const Ring& ring, const TripleOf<Ring>& X, VectorOf<Ring> w) {
    TripleRun<Ring> run = triple_run(ring, X, w);
    return {std::move(run.first), std::move(run.second)};
}

// The pair sums of the scaled vectors (c_0' x_0, c_1' x_1, c_2' x_2) from the
// running sums U of the triple run on x itself, with the same weights.
// Why: component 0 of cross(a, b) is a_1 b_2 - a_2 b_1, so scaling the
// vectors by c_0', c_1', c_2' scales the components of every cross product by
// c = (c_1' c_2', c_0' c_2', c_0' c_1'); hence R_t on the scaled vectors is
// c o R_t, and the pair accumulators sum_p w[p] R_t(p) are c o U_t. The pair
// sums are then dot(d, c o U_t), with no pass over the positions.
template <NumberSystem Ring>
std::pair<typename Ring::Value, typename Ring::Value>
pairs_from_running_sums(const Ring& ring, const std::array<typename Ring::Array3, 2>& U,
                        const typename Ring::Array3& c, const typename Ring::Array3& d) {
    std::pair<typename Ring::Value, typename Ring::Value> result;
    typename Ring::Array3 scaled;
    for (int t = 0; t < 2; ++t) {
        for (int j = 0; j < 3; ++j)
            ring.mul(scaled[j], c[j], U[t][j]);
        ring.set_dot(t == 0 ? result.first : result.second, d, scaled);
    }
    return result;
}

// The triple sums divided by 6. Each coefficient w_p w_q (w_q - w_p)(w_q + w_p)
// is a multiple of 6, so a remainder means the accumulation went wrong: fails
// with "inexact triple division" (the first sum is tested and divided first).
std::pair<mpz_class, mpz_class> sixths(std::pair<mpz_class, mpz_class> sums);

// The exact forms.
std::pair<Array3, Array3> prefixes(const Array3& v, std::uint64_t k, Array3& A, Array3& B);
std::pair<mpz_class, mpz_class> pairs(const VectorTriple& X, const Vector& w, const Array3& d);
// sixths(triple_sums(X, w)); fails with "inexact triple division".
std::pair<mpz_class, mpz_class> triples(const VectorTriple& X, const Vector& w);
// The pair sums of the raw vectors (g_0 x_0, g_1 x_1, g_2 x_2) by way of the
// running sums of the triple run on the primitive x (pairs_from_running_sums).
std::pair<mpz_class, mpz_class> pairs_by_running_sums(const VectorTriple& primitive,
                                                      const Array3& contents, const Vector& w,
                                                      const Array3& d);

} // namespace stagetally

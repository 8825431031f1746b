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

// With c = w^3 and coef(q, p) = w[p] c[q] - c[p] w[q], the sums are
//   6 first  = sum_{r<q<p} coef(q, p) det(x_r, x_q, x_p)
//   6 second = sum_{r<q<p} (q-r) coef(q, p) det(x_r, x_q, x_p).
// They are taken in one pass from the last position down, which collects
// everything after the current position i in five running sums:
//   W = sum_{p>i} w[p] x_p and C = sum_{p>i} c[p] x_p, so that
//   Z_i = c[i] W - w[i] C = sum_{p>i} coef(i, p) x_p;
//   Y_i = cross(x_i, Z_i), so that dot(x_r, Y_i) = sum_{p>i} coef(i, p)
//   det(x_r, x_i, x_p) holds every triple with middle position i;
//   Ysum = sum_{q>i} Y_q and QY = sum_{q>i} q Y_q.
// Position i then adds its triples as first position r = i:
//   6 first  += dot(x_i, Ysum)
//   6 second += dot(x_i, QY) - i dot(x_i, Ysum) = dot(x_i, sum_{q>i} (q-i) Y_q).
// Per position this is one cross product and two dot products of full-size
// integers; everything else is a product by a weight or its cube, which are
// machine-sized in every call the generator makes. Gathering the sums from the
// first position up instead (prefix cross products from prefixes, weighted
// into four 3-arrays, each dotted with the current column) takes two cross
// products and four dot products per position, twice the work.
std::pair<mpz_class, mpz_class> triples(const VectorTriple& X, const Vector& w) {
    const std::size_t L = w.size();
    // Z carries a weight and a cube beyond the entries.
    const mp_bitcnt_t bits = entry_bits(X, L) + 4 * entry_bits(w, L) + 64;
    Array3 W, C, Z, Y, Ysum, QY;
    for (Array3* a : {&W, &C, &Z})
        reserve_bits(*a, bits);
    for (Array3* a : {&Y, &Ysum, &QY})
        reserve_bits(*a, 2 * bits);
    std::array<mpz_class, 2> r;
    mpz_class cube, s;
    mpz_realloc2(s.get_mpz_t(), 3 * bits);
    for (std::size_t i = L; i-- > 0;) {
        const Column x = column(X, i);
        const mpz_srcptr wi = w[i].get_mpz_t();
        const unsigned long index = static_cast<unsigned long>(i);
        mpz_mul(cube.get_mpz_t(), wi, wi);
        mpz_mul(cube.get_mpz_t(), cube.get_mpz_t(), wi);

        dot_into(s.get_mpz_t(), x, entries(Ysum));
        mpz_add(r[0].get_mpz_t(), r[0].get_mpz_t(), s.get_mpz_t());
        add_dot(r[1].get_mpz_t(), x, entries(QY));
        mpz_submul_ui(r[1].get_mpz_t(), s.get_mpz_t(), index);

        for (int c = 0; c < 3; ++c) {
            mpz_mul(Z[c].get_mpz_t(), cube.get_mpz_t(), W[c].get_mpz_t());
            mpz_submul(Z[c].get_mpz_t(), wi, C[c].get_mpz_t());
        }
        cross_into(Y, x, entries(Z));
        for (int c = 0; c < 3; ++c) {
            mpz_add(Ysum[c].get_mpz_t(), Ysum[c].get_mpz_t(), Y[c].get_mpz_t());
            mpz_addmul_ui(QY[c].get_mpz_t(), Y[c].get_mpz_t(), index);
            mpz_addmul(W[c].get_mpz_t(), wi, x[c]);
            mpz_addmul(C[c].get_mpz_t(), cube.get_mpz_t(), x[c]);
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

#include "plaintally/kernels.hpp"

#include <algorithm>
#include <stdexcept>

namespace plaintally {

Triple triple_of(const Array3& a) {
    return {a[0].get_mpz_t(), a[1].get_mpz_t(), a[2].get_mpz_t()};
}

Triple triple_at(const VectorTriple& X, std::size_t p) {
    return {X[0].get()[p].get_mpz_t(), X[1].get()[p].get_mpz_t(), X[2].get()[p].get_mpz_t()};
}

void exterior_into(Array3& out, const Triple& a, const Triple& b) {
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        mpz_mul(out[i].get_mpz_t(), a[j], b[k]);
        mpz_submul(out[i].get_mpz_t(), a[k], b[j]);
    }
}

void accumulate_inner(mpz_ptr sum, const Triple& a, const Triple& b) {
    for (int c = 0; c < 3; ++c)
        mpz_addmul(sum, a[c], b[c]);
}

void presize(Array3& a, mp_bitcnt_t bits) {
    for (mpz_class& x : a)
        mpz_realloc2(x.get_mpz_t(), bits);
}

mp_bitcnt_t widest(const Vector& v, std::size_t length) {
    // Counted in limbs, which mpz_size reads off directly; a size hint needs
    // no finer grain.
    std::size_t limbs = 0;
    for (std::size_t i = 0; i < length; ++i)
        limbs = std::max(limbs, mpz_size(v[i].get_mpz_t()));
    return limbs * GMP_NUMB_BITS;
}

mp_bitcnt_t widest(const VectorTriple& X, std::size_t length) {
    return std::max({widest(X[0].get(), length), widest(X[1].get(), length),
                     widest(X[2].get(), length)});
}

Array3 exterior(const Array3& a, const Array3& b) {
    Array3 out;
    exterior_into(out, triple_of(a), triple_of(b));
    return out;
}

mpz_class inner(const Array3& a, const Array3& b) {
    mpz_class s = 0;
    accumulate_inner(s.get_mpz_t(), triple_of(a), triple_of(b));
    return s;
}

mpz_class inner(const Vector& a, const Vector& b) {
    mpz_class s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        mpz_addmul(s.get_mpz_t(), a[i].get_mpz_t(), b[i].get_mpz_t());
    return s;
}

mpz_class determinant(const Matrix3& M) {
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
           M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
}

mpz_class cb(const VectorTriple& X, const VectorTriple& Y) {
    Matrix3 G;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            G[i][j] = inner(X[i].get(), Y[j].get());
    return determinant(G);
}

// Adding position p to the suffix matrix N is the rank-one update
// N + b a^T (a = x_p, b = y_p), and det(N + b a^T) - det N = a . adj(N) b
// (matrix determinant lemma), where adj(N) b = b0 cross(N1, N2)
// + b1 cross(N2, N0) + b2 cross(N0, N1) for the rows N0, N1, N2. Instead of
// the three cross products take U = b0 N1 - b1 N0 and V = b0 N2 - b2 N0:
// cross(U, V) = b0 (b0 cross(N1, N2) + b1 cross(N2, N0) + b2 cross(N0, N1)),
// so D = a . cross(U, V) is b0 times the change Q of the determinant.
// With D_p the determinant over positions p..L-1 (D_L = 0), Q at p is
// D_p - D_{p+1}, and sum_p (p+1) (D_p - D_{p+1}) = sum_p D_p.
mpz_class minimum_weighted(const VectorTriple& X, const VectorTriple& Y) {
    const std::size_t L = X[0].get().size();
    // N, U, V, E, D, Q and the result live across positions, sized once for
    // their largest values: N is a sum of L products of an X and a Y entry,
    // U and V one Y entry more, E their exterior product, D one X entry more.
    const mp_bitcnt_t x_bits = widest(X, L), y_bits = widest(Y, L);
    const mp_bitcnt_t n_bits = x_bits + y_bits + 64, uv_bits = n_bits + y_bits + 1;
    Matrix3 N;
    for (Array3& row : N)
        presize(row, n_bits);
    Array3 U, V, E;
    presize(U, uv_bits);
    presize(V, uv_bits);
    presize(E, 2 * uv_bits);
    mpz_class result, D, Q;
    mpz_realloc2(D.get_mpz_t(), 2 * uv_bits + x_bits + 2);
    mpz_realloc2(Q.get_mpz_t(), 2 * uv_bits + x_bits + 2);
    mpz_realloc2(result.get_mpz_t(), 2 * uv_bits + x_bits + 64);
    for (std::size_t p = L; p-- > 0;) {
        // The columns are read where they lie.
        const Triple a = triple_at(X, p), b = triple_at(Y, p);
        if (mpz_sgn(b[0]) <= 0)
            throw std::runtime_error("nonpositive adjugate pivot");
        for (int c = 0; c < 3; ++c) {
            mpz_mul(U[c].get_mpz_t(), b[0], N[1][c].get_mpz_t());
            mpz_submul(U[c].get_mpz_t(), b[1], N[0][c].get_mpz_t());
            mpz_mul(V[c].get_mpz_t(), b[0], N[2][c].get_mpz_t());
            mpz_submul(V[c].get_mpz_t(), b[2], N[0][c].get_mpz_t());
        }
        exterior_into(E, triple_of(U), triple_of(V));
        mpz_set_ui(D.get_mpz_t(), 0);
        accumulate_inner(D.get_mpz_t(), a, triple_of(E));
        if (!mpz_divisible_p(D.get_mpz_t(), b[0]))
            throw std::runtime_error("inexact factored adjugate derivative");
        mpz_divexact(Q.get_mpz_t(), D.get_mpz_t(), b[0]);
        mpz_addmul_ui(result.get_mpz_t(), Q.get_mpz_t(), static_cast<unsigned long>(p + 1));
        // Only now does position p join the suffix.
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s)
                mpz_addmul(N[s][r].get_mpz_t(), a[r], b[s]);
    }
    return result;
}

} // namespace plaintally

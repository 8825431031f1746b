#include "plaintally/kernels.hpp"

#include <stdexcept>

namespace plaintally {

namespace {

// exterior into living destinations: the hot loop of minimum_weighted would
// otherwise allocate three fresh integers per position.
void exterior_into(Array3& out, const Array3& a, const Array3& b) {
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        mpz_mul(out[i].get_mpz_t(), a[j].get_mpz_t(), b[k].get_mpz_t());
        mpz_submul(out[i].get_mpz_t(), a[k].get_mpz_t(), b[j].get_mpz_t());
    }
}

} // namespace

Array3 exterior(const Array3& a, const Array3& b) {
    Array3 out;
    exterior_into(out, a, b);
    return out;
}

mpz_class inner(const Array3& a, const Array3& b) {
    mpz_class s = 0;
    for (int c = 0; c < 3; ++c)
        mpz_addmul(s.get_mpz_t(), a[c].get_mpz_t(), b[c].get_mpz_t());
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
    Matrix3 N;
    for (auto& row : N)
        row = {0, 0, 0};
    mpz_class result = 0;
    Array3 a, b, U, V, E;
    mpz_class D, Q;
    for (std::size_t p = L; p-- > 0;) {
        for (int c = 0; c < 3; ++c) {
            a[c] = X[c].get()[p];
            b[c] = Y[c].get()[p];
        }
        if (b[0] <= 0)
            throw std::runtime_error("nonpositive adjugate pivot");
        for (int c = 0; c < 3; ++c) {
            mpz_mul(U[c].get_mpz_t(), b[0].get_mpz_t(), N[1][c].get_mpz_t());
            mpz_submul(U[c].get_mpz_t(), b[1].get_mpz_t(), N[0][c].get_mpz_t());
            mpz_mul(V[c].get_mpz_t(), b[0].get_mpz_t(), N[2][c].get_mpz_t());
            mpz_submul(V[c].get_mpz_t(), b[2].get_mpz_t(), N[0][c].get_mpz_t());
        }
        exterior_into(E, U, V);
        D = 0;
        for (int c = 0; c < 3; ++c)
            mpz_addmul(D.get_mpz_t(), a[c].get_mpz_t(), E[c].get_mpz_t());
        if (!mpz_divisible_p(D.get_mpz_t(), b[0].get_mpz_t()))
            throw std::runtime_error("inexact factored adjugate derivative");
        mpz_divexact(Q.get_mpz_t(), D.get_mpz_t(), b[0].get_mpz_t());
        mpz_addmul_ui(result.get_mpz_t(), Q.get_mpz_t(), static_cast<unsigned long>(p + 1));
        // Only now does position p join the suffix.
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s)
                mpz_addmul(N[s][r].get_mpz_t(), a[r].get_mpz_t(), b[s].get_mpz_t());
    }
    return result;
}

} // namespace plaintally

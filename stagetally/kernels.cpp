#include "stagetally/kernels.hpp"

namespace stagetally {

Array3 cross(const Array3& a, const Array3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

mpz_class dot(const Array3& a, const Array3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

mpz_class dot(const Vector& a, const Vector& b) {
    mpz_class s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        mpz_addmul(s.get_mpz_t(), a[i].get_mpz_t(), b[i].get_mpz_t());
    return s;
}

mpz_class contraction(const VectorTriple& X, const VectorTriple& Y) {
    std::array<Array3, 3> M;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            M[i][j] = dot(X[j].get(), Y[i].get());
    return dot(M[0], cross(M[1], M[2]));
}

mpz_class weighted_min(const VectorTriple& X, const VectorTriple& Y) {
    const std::size_t L = X[0].get().size();
    std::array<Array3, 3> M; // suffix matrix, starts at zero
    for (auto& row : M)
        row = {0, 0, 0};
    mpz_class result = 0;
    // Walking from the last position, M holds positions p..L-1 after the
    // update, so det(M) is the suffix determinant of p.
    for (std::size_t p = L; p-- > 0;) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mpz_addmul(M[i][j].get_mpz_t(), X[j].get()[p].get_mpz_t(),
                           Y[i].get()[p].get_mpz_t());
        result += dot(M[0], cross(M[1], M[2]));
    }
    return result;
}

} // namespace stagetally

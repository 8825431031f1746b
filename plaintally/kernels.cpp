/*
 * Gives the kernel templates plain functions over exact integers by passing BigIntegers as the
 * arithmetic.
 */
#include "plaintally/kernels.hpp"

namespace plaintally {

Array3 exterior(const Array3& a, const Array3& b) {
    Array3 out;
    exterior_into(BigIntegers{}, out, a, b);
    return out;
}

mpz_class inner(const Array3& a, const Array3& b) {
    // Must start at zero, since add_inner3 adds to what is there: (1,2,3) and (4,5,6) give 4 + 10
    // + 18 = 32.
    mpz_class s = 0;
    BigIntegers::add_inner3(s, a, b);
    return s;
}

mpz_class inner(const Vector& a, const Vector& b) {
    mpz_class s;
    inner_into<BigIntegers>(BigIntegers{}, s, a, b);
    return s;
}

mpz_class determinant(const Matrix3& M) {
    return determinant(BigIntegers{}, M);
}

mpz_class cb(const VectorTriple& X, const VectorTriple& Y) {
    return cb(BigIntegers{}, X, Y);
}

// Y[0] must have at least as many entries as X[0], whose length sets how many pivots are passed.
mpz_class minimum_weighted(const VectorTriple& X, const VectorTriple& Y) {
    // The pivots are the Y0 entries themselves.
    return minimum_weighted(BigIntegers{}, X, Y, Y[0].first(X[0].size()));
}

} // namespace plaintally

/*
 * Evaluates the kernel templates over ExactIntegers, giving callers mpz_class results by value.
 * The two-argument contraction and weighted_min forward to the templates of the same name, which
 * the leading ring argument selects.
 */
#include "stagetally/kernels.hpp"

namespace stagetally {

Array3 cross(const Array3& a, const Array3& b) {
    Array3 out;
    cross_into(ExactIntegers{}, out, a, b);
    return out;
}

mpz_class dot(const Array3& a, const Array3& b) {
    mpz_class s;
    ExactIntegers::set_dot(s, a, b);
    return s;
}

mpz_class dot(const Vector& a, const Vector& b) {
    mpz_class s;
    dot_into<ExactIntegers>(ExactIntegers{}, s, a, b);
    return s;
}

mpz_class contraction(const VectorTriple& X, const VectorTriple& Y) {
    return contraction(ExactIntegers{}, X, Y);
}

mpz_class weighted_min(const VectorTriple& X, const VectorTriple& Y) {
    return weighted_min(ExactIntegers{}, X, Y);
}

} // namespace stagetally

/*
 * Binds the templated pair and triple sums to exact big integers and removes the factor six from
 * the triple sums.
 */
#include "plaintally/sums.hpp"

#include <stdexcept>

namespace plaintally {

// A and B carry the prefix sums between calls: start them at zero and pass the same two for k = 1,
// 2, 3 in turn.
std::pair<Array3, Array3> before_insert(const Array3& v, std::uint64_t k, Array3& A, Array3& B) {
    Array3 T;
    std::pair<Array3, Array3> result;
    before_insert_into(BigIntegers{}, v, BigIntegers::word(k), A, B, T, result.first, result.second);
    return result;
}

std::pair<mpz_class, mpz_class> ordered_pair(const VectorTriple& X, const Vector& w, const Array3& d) {
    return ordered_pair<BigIntegers>(BigIntegers{}, X, w, d);
}

std::pair<mpz_class, mpz_class> divided_by_six(std::pair<mpz_class, mpz_class> sums) {
    for (mpz_class* sum : {&sums.first, &sums.second}) {
        // mpz_divexact_ui is defined for exact quotients alone, hence the test first: 12 becomes
        // 2, while 13 throws.
        if (!mpz_divisible_ui_p(sum->get_mpz_t(), 6))
            throw std::runtime_error("triple not divisible by6");
        mpz_divexact_ui(sum->get_mpz_t(), sum->get_mpz_t(), 6);
    }
    return sums;
}

std::pair<mpz_class, mpz_class> ordered_triple(const VectorTriple& X, const Vector& w) {
    return divided_by_six(ordered_triple_sums<BigIntegers>(BigIntegers{}, X, w));
}

} // namespace plaintally

/*
 * Runs the header's templated sums over exact GMP integers and applies the division by six that
 * the triple pass leaves undone. The pair sums can come from a pass of their own or from the cross
 * sums that a triple pass accumulates.
 */
#include "stagetally/sums.hpp"

#include <stdexcept>

namespace stagetally {

std::pair<Array3, Array3> prefixes(const Array3& v, std::uint64_t k, Array3& A, Array3& B) {
    Array3 T;
    std::pair<Array3, Array3> result;
    prefixes_into(ExactIntegers{}, v, ExactIntegers::word(k), A, B, T, result.first, result.second);
    return result;
}

std::pair<mpz_class, mpz_class> pairs(const VectorTriple& X, const Vector& w, const Array3& d) {
    return pairs<ExactIntegers>(ExactIntegers{}, X, w, d);
}

std::pair<mpz_class, mpz_class> sixths(std::pair<mpz_class, mpz_class> sums) {
    for (mpz_class* r : {&sums.first, &sums.second}) {
        // The divisibility test must come first, since mpz_divexact_ui gives a correct quotient
        // only when there is no remainder; zero sums pass.
        if (!mpz_divisible_ui_p(r->get_mpz_t(), 6))
            throw std::runtime_error("inexact triple division");
        mpz_divexact_ui(r->get_mpz_t(), r->get_mpz_t(), 6);
    }
    return sums;
}

std::pair<mpz_class, mpz_class> triples(const VectorTriple& X, const Vector& w) {
    return sixths(triple_sums<ExactIntegers>(ExactIntegers{}, X, w));
}

std::pair<mpz_class, mpz_class> pairs_by_running_sums(const VectorTriple& primitive,
                                                      const Array3& contents, const Vector& w,
                                                      const Array3& d) {
    const ExactIntegers ring;
    const TripleRun<ExactIntegers> run = triple_run<ExactIntegers>(ring, primitive, w);
    // Contents (2, 3, 5) give the factors (15, 10, 6).
    const Array3 c{contents[1] * contents[2], contents[0] * contents[2], contents[0] * contents[1]};
    return pairs_from_running_sums<ExactIntegers>(ring, run.running, c, d);
}

} // namespace stagetally

#include "plaintally/division.hpp"

#include <stdexcept>

namespace plaintally {

mpz_class divide(const mpz_class& numerator, const mpz_class& denominator) {
    if (!mpz_divisible_p(numerator.get_mpz_t(), denominator.get_mpz_t()))
        throw std::runtime_error("inexact raw transfer");
    mpz_class quotient;
    // divexact needs a nonzero divisor; a zero denominator got here only
    // with a zero numerator, whose quotient is zero.
    if (denominator != 0)
        mpz_divexact(quotient.get_mpz_t(), numerator.get_mpz_t(), denominator.get_mpz_t());
    if (quotient <= 0)
        throw std::runtime_error("nonpositive replay count");
    return quotient;
}

} // namespace plaintally

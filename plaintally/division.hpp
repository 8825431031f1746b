#pragma once
// The exact division that turns a septet numerator into an order count.
#include <gmpxx.h>

namespace plaintally {

// numerator / denominator, tested twice: the division must be exact
// ("inexact raw transfer") and the quotient positive ("nonpositive replay
// count"). Zero divides only zero, as in GMP's divisibility rule.
mpz_class divide(const mpz_class& numerator, const mpz_class& denominator);

} // namespace plaintally

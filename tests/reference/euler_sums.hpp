#pragma once
// The Euler coefficients of one n straight from its order counts, by binomial
// sums, for the tests (certaudit forms them by repeated differencing,
// certmake by its own route).
#include <gmpxx.h>

#include <cstdint>
#include <vector>

namespace reference {

// v[j] = sum_k (-1)^k binom(n + 1, k) c[j - k]: the counts c of one n
// multiplied by (1 - x)^(n + 1) and cut to their length.
std::vector<mpz_class> euler_by_binomial_sums(const std::vector<mpz_class>& counts,
                                              std::uint32_t n);

} // namespace reference

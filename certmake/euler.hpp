#pragma once
// Euler coefficients of one n from its order counts.
#include <gmpxx.h>

#include <vector>

namespace certmake {

// counts[j] is the order count of alphabet j + 1 at n. Returns the first
// counts.size() coefficients of (1 - t)^(n+1) * sum_j counts[j] t^j, that is
// e[j] = sum_{k=0..j} (-1)^k C(n+1, k) counts[j-k]: one truncated product of
// integer polynomials.
std::vector<mpz_class> euler_coefficients(const std::vector<mpz_class>& counts, unsigned long n);

} // namespace certmake

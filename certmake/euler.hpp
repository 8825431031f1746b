#pragma once
// Euler coefficients of one n from its order counts.
#include <gmpxx.h>

#include <vector>

namespace certmake {

// counts[j] is the order count of alphabet j + 1 at n. Returns
// e[j] = sum_{k=0..j} (-1)^k C(n+1, k) counts[j-k], computed as n + 1
// passes of backward differences over the sequence.
std::vector<mpz_class> euler_coefficients(std::vector<mpz_class> counts, unsigned long n);

} // namespace certmake

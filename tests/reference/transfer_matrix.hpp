#pragma once
// The Dirichlet transfer by its explicit matrix, for the tests.
#include <gmpxx.h>

#include <cstdint>
#include <vector>

namespace reference {

// w[j] = sum_i min(i+1, j+1) * (q - max(i+1, j+1)) * v[i], every product
// signed, so a v longer than q - 1 gets the matrix's negative entries.
std::vector<mpz_class> transfer_by_matrix(const std::vector<mpz_class>& v, std::uint64_t q);

} // namespace reference

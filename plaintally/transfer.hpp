#pragma once
// The Dirichlet transfer, computed as a discrete boundary-value problem:
// a slope that drops by q*v[j] at every position and a level that sums it.
#include <gmpxx.h>

#include <cstdint>
#include <vector>

namespace plaintally {

using Vector = std::vector<mpz_class>;

// w with 2 w[j] - w[j-1] - w[j+1] = q v[j] and w[-1] = 0, i.e.
// w[j] = sum_i min(i+1, j+1) * (q - max(i+1, j+1)) * v[i].
// Fails with "Dirichlet boundary failure" when the level one step past the
// vector is not zero, which for a vector of q-1 entries means the arithmetic
// went wrong, and for any other length that sum_i (i+1) v[i] != 0.
Vector dirichlet(const Vector& v, std::uint64_t q);

// dirichlet written into w, whose entries are reused rather than allocated
// (w takes the length of v); on a boundary failure w holds the entries
// computed so far. w must not be v.
void dirichlet_into(const Vector& v, std::uint64_t q, Vector& w);

} // namespace plaintally

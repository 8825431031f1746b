#pragma once
// The Euler coefficients of one n by a single truncated polynomial product,
// the same values as n + 1 difference passes.
#include "certaudit/euler_block.hpp"

#include <cstdint>

namespace certaudit {

// Replaces v by what difference_passes(v, passes) leaves in it: the first
// v.size() coefficients of V(t) (1 - t)^passes, where V(t) = sum_j v[j] t^j.
void difference_passes_by_product(EulerVector& v, std::uint64_t passes);

} // namespace certaudit

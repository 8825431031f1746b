#pragma once
// The Euler coefficients of one n: the n + 1 difference passes run on
// 50-bit digits in vector words.
#include "certaudit/digit_rows.hpp"
#include "certaudit/euler_block.hpp"

#include <cstdint>

namespace certaudit {

// Replaces v by what difference_passes(v, passes) leaves in it: the first
// v.size() coefficients of V(t) (1 - t)^passes, where V(t) = sum_j v[j] t^j,
// by the copy of the loops that this CPU runs best or by the given one
// (which the CPU must support).
void difference_passes_on_digit_columns(EulerVector& v, std::uint64_t passes);
void difference_passes_on_digit_columns(EulerVector& v, std::uint64_t passes, DigitRowCopy copy);

} // namespace certaudit

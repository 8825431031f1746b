#pragma once
// Euler blocks: the order counts of up to block_size consecutive n, read by
// position from the count files, and the finite differencing that turns the
// counts of one n into its Euler coefficients.
#include "certaudit/count_index.hpp"

#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace certaudit {

// Entry a - 1 holds alphabet a's order count, later Euler coefficient a - 1.
using EulerVector = std::vector<mpz_class>;

// The blocks {B, E} covering first_n .. last_n: B = first_n, first_n +
// block_size, ..., E = min(B + block_size - 1, last_n). Counted in 64 bits so
// that a range ending at 2^32 - 1 ends instead of wrapping.
std::vector<std::pair<std::uint32_t, std::uint32_t>>
euler_blocks(std::uint32_t first_n, std::uint32_t last_n, std::uint32_t block_size);

// The Euler vectors of n = B .. E (position n - B), filled with the order
// counts located by index (whose row 0 is first_n). Each alphabet's count
// file is opened once and read as one contiguous range; fails with
// "Euler block read failure".
std::vector<EulerVector> read_euler_block(const std::string& directory, const CountIndex& index,
                                          std::uint32_t first_n, std::uint32_t B, std::uint32_t E);

// Fails with "nonpositive input count" unless every entry is positive.
void check_positive_counts(const EulerVector& v);

// `passes` passes of v[j] -= v[j - 1] for j = K - 1 down to 1, in place.
// After n + 1 passes, v[j] = sum_k (-1)^k binom(n + 1, k) v_old[j - k].
void difference_passes(EulerVector& v, std::uint64_t passes);

} // namespace certaudit

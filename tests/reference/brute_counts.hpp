#pragma once
// A slow, direct evaluation of the order counts for tests. It forms the full
// vectors B^j(ramp) with the explicit transfer matrix (transfer_matrix.hpp),
// evaluates every septet numerator from its closed form as a sum over
// position pairs or triples (closed_sums.hpp), and divides by the power of
// the span. Nothing here is shared with the generators; it exists to catch
// their faults.
#include <gmpxx.h>

#include <cstdint>
#include <utility>
#include <vector>

// The records (n, order count) that a count file of `alphabet` with the
// given start and limit must hold, in increasing n. Throws std::runtime_error
// if a division by the span power is not exact or a count is not positive.
std::vector<std::pair<std::uint32_t, mpz_class>>
brute_count_records(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet);

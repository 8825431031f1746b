#pragma once
// Which alphabets have an order count for a given n, written out once for
// the tests. Alphabet a has a count for n exactly when 2a + 5 <= n, so the
// alphabets of n are 1 .. K(n) and the first n of alphabet a >= 2 is 2a + 5.
// Header-only, so that the fuzz build can use it without the test library.
#include <algorithm>
#include <cstdint>

namespace reference {

// K(n) = floor((n - 7) / 2) + 1, the slot count: the number of alphabets with
// an order count for n, and the length of n's Euler vector.
constexpr std::uint32_t slot_count(std::uint32_t n) {
    return (n - 7) / 2 + 1;
}

// The first n at or after start that alphabet a has a count record for:
// max(start, 2a + 5), and start itself for alphabet 1.
constexpr std::uint32_t effective_start(std::uint32_t start, std::uint32_t alphabet) {
    return alphabet == 1 ? start : std::max(start, 2 * alphabet + 5);
}

} // namespace reference

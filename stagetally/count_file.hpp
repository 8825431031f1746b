#pragma once
// Writers of the count file: a 24-byte header ("TQ8COUNT", version, limit,
// start, alphabet as little-endian 32-bit words) followed by records
// (n, byte length, big-endian magnitude without leading zero bytes).
#include <gmpxx.h>

#include <cstdint>
#include <ostream>

namespace stagetally {

// Writes the four bytes of value, least significant first.
void u32(std::ostream& out, std::uint32_t value);

// Writes one count record for n. Only called with positive values: a zero
// would produce a length of 0, which the format forbids.
void record(std::ostream& out, std::uint32_t n, const mpz_class& value);

} // namespace stagetally

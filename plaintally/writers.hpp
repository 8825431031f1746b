#pragma once
// Writers of the count file. Header: "TQ8COUNT" and four little-endian
// 32-bit words (version, limit, start, alphabet). Record: n, byte length,
// then the magnitude big-endian without leading zero bytes. Neither writer
// reports a failure; a failed write stays in the stream state.
#include <gmpxx.h>

#include <cstdint>
#include <ostream>

namespace plaintally {

// Four single bytes, least significant first, whatever the machine's order.
void word(std::ostream& out, std::uint32_t value);

// One count record for n. The sign is dropped; zero gives length 0, which
// the format does not allow, so only positive quotients are emitted.
void emit(std::ostream& out, std::uint32_t n, const mpz_class& value);

} // namespace plaintally

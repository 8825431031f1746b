#pragma once
// The SHA-256 digest of the Euler coefficients of one n, taken over the
// decimal text of the full palindromic coefficient list.
#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <vector>

namespace certaudit {

// The digest, as 64 lowercase hexadecimal digits, of the text
// "[s0, s1, ..., sd]" where s_i is the decimal text of v[min(i, d - i)].
// Requires v.size() >= d / 2 + 1. Fails with "nonpositive Euler coefficient"
// or "wrong Euler constant" (v[0] != 1) before hashing, and with
// "SHA initialization", "SHA update" or "SHA finalization".
std::string numerator_hash(const std::vector<mpz_class>& v, std::uint32_t d);

} // namespace certaudit

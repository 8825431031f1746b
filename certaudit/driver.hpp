#pragma once
// The certaudit run: argument conversion, domain test, the index phase and
// the Euler blocks with their per-n verification and report lines.
#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace certaudit {

// first_n, last_n and block_size with std::stoul (leading white space and a
// sign accepted, trailing text ignored; fails with "stoul"), each narrowed
// to its low 32 bits.
std::array<std::uint32_t, 3> parse_numbers(const std::string& first_n, const std::string& last_n,
                                           const std::string& block_size);

// Fails with "bad Euler domain" unless first_n >= 21, last_n >= first_n and
// 1 <= block_size <= 200.
void check_euler_domain(std::uint32_t first_n, std::uint32_t last_n, std::uint32_t block_size);

// Builds the count index, writes the index line, then verifies every n of
// the range block by block and writes its line; out is flushed after every
// line, and a line that cannot be written or flushed fails with "report
// write failure". Any failure is thrown after the lines of the n verified
// before it.
void run_audit(const std::string& count_directory, const std::string& certificate_directory,
               std::uint32_t first_n, std::uint32_t last_n, std::uint32_t block_size,
               std::ostream& out);

} // namespace certaudit

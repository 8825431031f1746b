#pragma once
// certmake: writes the certificate of every n of a range from a count directory.
#include <cstdint>
#include <string>

namespace certmake {

// Unsigned decimal (strtoul rules), low 32 bits kept; fails with "stoul".
std::uint32_t parse_n(const std::string& text);

// Fails with "bad certificate range" unless 21 <= first_n <= last_n.
void check_range(std::uint32_t first_n, std::uint32_t last_n);

// The n read together: each alphabet's count file is opened once per block.
inline constexpr std::uint32_t count_block_size = 20;

// For each n = first_n .. last_n: the Euler coefficients from the order
// counts of alphabets 1 .. K(n), their Q row, and cert_dir/q_NNNN.json.gz.
// The counts are read through certaudit's count index, which validates
// every count file whole first (with certaudit's messages), and its block
// reader. Returns the number of certificates written. Fails with
// "nonpositive Euler constant" unless the Euler coefficients start with 1,
// and with "nonpositive Q constant" if Q_0 <= 0, since no reader would
// accept them.
std::uint32_t make_certificates(const std::string& count_dir, const std::string& cert_dir,
                                std::uint32_t first_n, std::uint32_t last_n);

} // namespace certmake

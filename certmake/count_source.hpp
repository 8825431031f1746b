#pragma once
// Reads the order counts of a range of n from the count files of one
// directory (dir/alphabet_NNNN.bin), for writing certificates.
#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <vector>

namespace certmake {

// Alphabets 1 .. slots(n) have an order count for n: floor((n - 7) / 2) + 1.
std::uint32_t slots(std::uint32_t n);

// dir + "/alphabet_" + alphabet zero-filled to four digits + ".bin".
std::string count_path(const std::string& dir, std::uint32_t alphabet);

// Positions of the magnitudes of one alphabet's records for first_n ..
// last_n: entry n - first_n is {offset, length}, {0, 0} where the alphabet
// has no count for n. Validates the header (magic, version 1, alphabet,
// start <= first_n, limit >= last_n) and the record sequence; fails with
// "cannot open count file: " + path or "malformed count file: " + path.
std::vector<std::pair<std::uint64_t, std::uint32_t>> locate_counts(const std::string& path,
                                                                   std::uint32_t alphabet,
                                                                   std::uint32_t first_n,
                                                                   std::uint32_t last_n);

} // namespace certmake

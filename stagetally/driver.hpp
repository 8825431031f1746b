#pragma once
// The stagetally run: argument conversion, domain test, the septet loop over
// the stage chain, and publication of the count file.
#include "stagetally/septet.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace stagetally {

// limit, start and alphabet as signed 32-bit decimals (std::stoi: leading
// white space and a sign accepted, trailing text ignored); fails with "stoi".
std::array<std::int32_t, 3> parse_numbers(const std::string& limit, const std::string& start,
                                          const std::string& alphabet);

// Fails with "unsupported range" unless 21 <= start <= limit and alphabet >= 1,
// and also when the septet end (floor(limit/7)+1)*7 or 2*alphabet+5 would not
// fit in a signed 32-bit integer.
void check_domain(std::int32_t limit, std::int32_t start, std::int32_t alphabet);

// Writes the count file of `alphabet` to output + ".tmp", opened and locked
// by open_temporary, flushes it to stable storage and renames it over output
// (publish). Returns the number of records. The numerators are evaluated in
// residues and rebuilt (settings: tests only).
std::int32_t write_count_file(std::int32_t limit, std::int32_t start, std::int32_t alphabet,
                              const std::string& output, const ResidueSettings& settings = {});

// {"alphabet":A,"records":R,"seconds":S} with S in the default stream format.
std::string summary_line(std::int32_t alphabet, std::int32_t records, double seconds);

} // namespace stagetally

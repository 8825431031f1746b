#pragma once
// The stagetally run: argument conversion, domain test, the septet loop over
// the stage chain, and publication of the count file.
#include "stagetally/residue/route.hpp"
#include "stagetally/septet.hpp"

#include <array>
#include <cstdint>
#include <ostream>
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

// Divides the numerators N of septet n0 (n0 .. n0+6) in increasing n, all
// seven whether written or not, and writes the record of each n with
// effective_start <= n <= limit, adding it to records. A failing division
// leaves the records of the septet's smaller n written.
void write_septet(std::ostream& out, const std::array<mpz_class, 7>& N,
                  const SeptetDivisors& divisors, std::int32_t n0, std::int32_t effective_start,
                  std::int32_t limit, std::int32_t& records);

// Writes the count file of `alphabet` to output + ".tmp", opened and locked
// by open_temporary, flushes it to stable storage and renames it over output
// (publish). Returns the number of records. The numerators are evaluated in
// residues and rebuilt (settings: tests only).
std::int32_t write_count_file(std::int32_t limit, std::int32_t start, std::int32_t alphabet,
                              const std::string& output, const ResidueSettings& settings = {});

// {"alphabet":A,"records":R,"seconds":S} with S in the default stream format.
std::string summary_line(std::int32_t alphabet, std::int32_t records, double seconds);

} // namespace stagetally

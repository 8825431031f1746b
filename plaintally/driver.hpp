#pragma once
// The plaintally run: argument conversion, domain test, the septet loop over
// the raw transfer chain, and the summary line.
#include "plaintally/lanes/lane_route.hpp"
#include "plaintally/septet.hpp"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace plaintally {

// limit, start and alphabet as decimal unsigned 64-bit values (std::stoul:
// leading white space and a sign accepted, trailing text ignored, a minus
// negating modulo 2^64), each cut to its low 32 bits. Fails with "stoul".
std::array<std::uint32_t, 3> parse_numbers(const std::string& limit, const std::string& start,
                                           const std::string& alphabet);

// Fails with "bad replay domain" unless 21 <= start <= limit and
// alphabet >= 1, and also where a 32-bit quantity of the run would wrap:
// 2*alphabet + 5 (hence alphabet + 3) or the loop bound 7*floor(limit/7) + 13.
void check_domain(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet);

// The first n with a record: max(start, 2*alphabet + 5), or start for
// alphabet 1. Assumes check_domain passed.
std::uint32_t effective_start(std::uint32_t start, std::uint32_t alphabet);

// Divides every numerator of septet n0 (n0 .. n0+6) by its denominator, all
// seven in increasing n whether written or not, and emits the record of each
// n with first <= n <= limit, counting it in records. A failing division
// leaves the records of the septet written before it.
void emit_septet(std::ostream& out, const std::array<mpz_class, 7>& numerators,
                 const std::array<mpz_class, 7>& denominators, std::uint32_t n0,
                 std::uint32_t first, std::uint32_t limit, std::uint32_t& records);

// Writes the count file of alphabet to output + ".tmp" and publishes it over
// output. The opening of the temporary output is not checked on its own: a
// failed open, a link at the temporary name or a temporary output locked by
// another writer runs the whole computation and is reported at the close as
// "replay output failure". Returns the number of records written.
// The numerators are evaluated on residues and rebuilt (settings: tests only).
std::uint32_t replay(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet,
                     const std::string& output, const ReplaySettings& settings = {});

// {"alphabet":A,"records":R,"seconds":S}\n, S in the default stream format.
std::string summary_line(std::uint32_t alphabet, std::uint32_t records, double seconds);

} // namespace plaintally

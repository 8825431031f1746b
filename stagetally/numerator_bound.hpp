#pragma once
// A proven bound on the septet numerators, so that residues modulo primes
// whose product exceeds twice the bound determine them exactly.
#include "stagetally/residue_window.hpp"

#include <array>
#include <cstddef>

namespace stagetally {

// The largest bit length of the entries of v: every |v[i]| < 2^result.
std::size_t vector_bits(const Vector& v);

// b such that every numerator of the septet on window S (the seven values
// that the septet evaluation passes to its quotients, the triple sums taken
// undivided) is below 2^b in absolute value. Derivation beside the code.
std::size_t numerator_bound_bits(const std::array<Stage, 5>& S, const FixedImages& fixed);

} // namespace stagetally

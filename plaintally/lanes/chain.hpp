#pragma once
// The raw chain B^k(ramp) .. B^(k+4)(ramp) kept on residues only, in groups
// of eight primes, with the weights the septets read. plaintally never forms
// the chain in exact integers: a group that joins at septet k runs the
// transfer k+4 times from the ramp on its own primes (the first k of them
// divided by the span, which spares the level loop its products).
#include "plaintally/lanes/loops.hpp"

#include <cstdint>
#include <vector>

namespace plaintally {

// The exact weights: w (the reversed ramp), B(w), B^2(w), B^2(ones).
struct Weights {
    Vector w, Bw, B2w, B2ones;
};

struct ModGroup {
    Lanes lanes;
    std::array<LaneVector, 5> R;
    LaneVector w, Bw, B2w, B2ones, pivot_inverses;
};

struct ModChain {
    std::uint64_t last_prime = std::uint64_t{1} << 29; // primes ascend from 2^29
    std::vector<ModGroup> groups;
};

// The next prime of the chain's family above 2^29 that divides none of the
// pivots (a prime dividing one could not invert it) and not the span (a
// joining group divides by it).
std::uint64_t next_modulus(ModChain& chain, const Vector& pivots, std::uint64_t span = 1);

// A group of the family's next eight primes for septet k: R0..R4 =
// B^k .. B^(k+4)(ramp) on its residues. Of the weights only w is read: the
// others are its transfers and those of the ones vector by definition, and
// are formed on the residues.
ModGroup chain_group(ModChain& chain, const Weights& weights, std::uint64_t q, std::uint64_t k);

// Residues of the exact vector v in every lane.
LaneVector lanes_of(const Lanes& lanes, const Vector& v);

// R4 = B(R3) in every group, at the top of a septet.
void extend_chain(ModChain& chain, std::uint64_t q);

// R0 <- R1 <- R2 <- R3 <- R4 in every group, at the end of a septet.
void shift_chain(ModChain& chain);

} // namespace plaintally

#pragma once
// What the residue-route tests of stagetally share: lanes on the first
// primes of a family, a vector's residues, the chain's first stage, the
// fixed images of an alphabet and the undivided septet numerators.
#include "stagetally/residue/copies.hpp"
#include "stagetally/residue/route.hpp"
#include "stagetally/septet.hpp"

#include <gmpxx.h>

#include <array>
#include <cstdint>

namespace stagetally_test {

using namespace stagetally;

// Lanes on the first eight primes of a fresh family.
inline ResidueLanes first_lanes() {
    ResidueLanes ring;
    PrimeFamily family;
    for (std::size_t l = 0; l < residue_lanes; ++l)
        ring.set_prime(l, next_prime(family));
    return ring;
}

inline ResidueVector residues_of(const Vector& v, const ResidueLanes& ring) {
    ResidueVector out;
    reduce_group(out, v, ring);
    return out;
}

// (1, 2, ..., length): the chain's first stage.
inline Vector ramp(std::size_t length) {
    Vector v(length);
    for (std::size_t i = 0; i < length; ++i)
        v[i] = static_cast<unsigned long>(i + 1);
    return v;
}

// The fixed images of alphabet q - 3: r = (q - 1, ..., 1), B r, B^2 r, B^2 1.
inline FixedImages images_of(std::uint64_t q) {
    FixedImages fixed;
    fixed.r.resize(q - 1);
    for (std::size_t i = 0; i < q - 1; ++i)
        fixed.r[i] = static_cast<unsigned long>(q - 1 - i);
    fixed.Br = apply_B(fixed.r, q);
    fixed.B2r = apply_B(fixed.Br, q);
    fixed.B2ones = apply_B(apply_B(Vector(q - 1, 1), q), q);
    return fixed;
}

// The septet numerators of the exact route before the division of the
// triple sums by 6.
inline std::array<mpz_class, 7> undivided(std::array<mpz_class, 7> N) {
    N[2] *= 6;
    N[3] *= 6;
    return N;
}

} // namespace stagetally_test

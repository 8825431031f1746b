#pragma once
// The numerators and denominators of the seven order counts of septet k
// (n0 = 21 + 7k .. n0 + 6) from the raw chain window
// R0..R4 = B^k(ramp) .. B^(k+4)(ramp).
#include "plaintally/rebuild.hpp"
#include "plaintally/residue_chain.hpp"
#include "plaintally/sums.hpp"
#include "plaintally/wedge_bound.hpp"

#include <array>
#include <cstdint>

namespace plaintally {

using Window = std::array<Vector, 5>;

// The numerators of offsets 0..6 in exact integers, in the order the
// kernels are evaluated:
//   0: cb((R2, R1, R0), (w, Bw, B2w))
//   1: minimum_weighted((R2, R1, R0), (w, Bw, B2w))
//   2, 3: ordered_triple((R3, R2, R1), w)
//   4, 5: ordered_pair((R4, R3, R2), w, (R3.w, R2.w, R1.w))
//   6: cb((R3, R2, R1), (w, Bw, B2ones))
// w is the reversed ramp, Bw and B2w its first two transfers, B2ones the
// second transfer of the ones vector.
std::array<mpz_class, 7> septet_numerators(const Window& R, const Vector& w, const Vector& Bw,
                                           const Vector& B2w, const Vector& B2ones);

// With P = q^(2k+6): P, P, P/q, P/q, P q, P q, P q^2. The count of offset i
// is divide(numerator i, denominator i).
std::array<mpz_class, 7> septet_denominators(const mpz_class& P, std::uint64_t q);

// What only tests change on the residue route.
struct ReplaySettings {
    // Bits taken off the proven bound, so that too few primes are used and
    // the spare group has something to catch.
    std::size_t bound_shortfall = 0;
};

// The residue side of a run: the chain on residues (no group before the
// first evaluated septet), and the reconstruction over every group's primes
// but the last group's, which are kept to check the rebuilt values.
struct LaneRoute {
    Weights weights;
    mpz_class rho;         // the largest row sum of the transfer
    mpz_class chain_bound; // rho^k (q-1) during septet k: |B^k(ramp)|_inf is no larger
    WedgeBound wedge;      // the exterior-product bound, when available
    ModChain chain;
    Rebuilder rebuilder;
    ReplaySettings settings;
};

// b with |numerator| < 2^b for every numerator of the route's current
// septet (the triple sums undivided): the smaller of the row-sum bound and
// the exterior-product bound.
std::size_t proven_numerator_bits(const LaneRoute& route);

// The numerators of septet k (as septet_numerators, the triple sums divided
// by 6: "triple not divisible by6") evaluated on residues and rebuilt. The
// chain's groups must hold septet k's window (extend_chain done); groups
// are added while the proven bound needs more primes. A rebuilt value that
// disagrees with a spare prime fails with "residue reconstruction mismatch".
std::array<mpz_class, 7> septet_numerators_on_lanes(LaneRoute& route, std::uint64_t q,
                                                    std::uint64_t k);

// Moves the route's bounds on to the next septet.
void next_chain_bound(LaneRoute& route);

} // namespace plaintally

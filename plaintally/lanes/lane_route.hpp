#pragma once
// The residue route of a replay as one piece: the raw chain on residues in
// groups of eight primes, the proven bounds that decide how many groups it
// takes, and the rebuild of the exact numerators, checked on a spare group.
// The replay loop asks three things of it each septet:
//   extend_lane_chain   the chain grows by one transfer, R4 = B(R3);
//   rebuilt_numerators  the septet's seven numerators, exact;
//   shift_lane_chain    the chain and its bounds move on to the next septet.
#include "plaintally/lanes/chain.hpp"
#include "plaintally/lanes/rebuild.hpp"
#include "plaintally/lanes/wedge_bound.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace plaintally {

// What only tests change on the residue route.
struct ReplaySettings {
    // Bits taken off the proven bound, so that too few primes are used and
    // the spare group has something to catch.
    std::size_t bound_shortfall = 0;
};

// The chain on residues (no group before the first septet whose numerators
// are asked for), and the rebuild over every group's primes but the last
// group's, which are kept to check the rebuilt values.
struct LaneRoute {
    std::uint64_t q = 0;      // the span, alphabet + 3
    std::uint64_t septet = 0; // k: the chain holds B^k(ramp) .. B^(k+4)(ramp)
    Weights weights;
    mpz_class rho;         // the largest row sum of the transfer
    mpz_class chain_bound; // rho^k (q-1) during septet k: |B^k(ramp)|_inf is no larger
    WedgeBound wedge;      // the exterior-product bound, when available
    ModChain chain;
    Rebuilder rebuilder;
    ReplaySettings settings;
};

// The route of span q at septet 0. The adjugate pivots of every septet are
// the entries of w, checked here once ("nonpositive adjugate pivot"): the
// residues cannot check them.
LaneRoute lane_route_for(std::uint64_t q, const ReplaySettings& settings = {});

// R4 = B(R3) in every group, at the top of a septet.
void extend_lane_chain(LaneRoute& route);

// The numerators of the route's septet, as septet_numerators gives them
// (the triple sums divided by 6: "triple not divisible by6"), evaluated on
// residues and rebuilt; extend_lane_chain must have run for this septet.
// Groups join while the proven bound needs more primes. A rebuilt value that
// disagrees with the spare group fails with "residue reconstruction mismatch".
std::array<mpz_class, 7> rebuilt_numerators(LaneRoute& route);

// R0 <- R1 <- .. <- R4 in every group, the bounds moved on: the next septet.
void shift_lane_chain(LaneRoute& route);

// b with |numerator| < 2^b for every numerator of the route's septet (the
// triple sums undivided): the smaller of the row-sum bound and the
// exterior-product bound.
std::size_t proven_numerator_bits(const LaneRoute& route);

} // namespace plaintally

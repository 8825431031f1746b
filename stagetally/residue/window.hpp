#pragma once
// The stage window and the fixed images in residues modulo groups of eight
// primes, kept in step with the exact stage chain.
//
// Each group holds, per slot S0..S4, the residues of the primitive vector and
// of the stage's content g (raw = g primitive, so the raw vectors are not
// kept but formed when a septet reads them). A new slot costs one transfer
// per group in residue arithmetic and a multiplication by the inverse of the
// content: the exact chain divides raw by g, so primitive = raw g^-1 mod p.
// A prime that divides a content has no such inverse; it is given up for the
// rest of the run and its lane takes the next prime of the family, its
// residues reduced from the exact window.
#include "stagetally/residue/ring.hpp"
#include "stagetally/transfer.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace stagetally {

using ResidueVector = std::vector<PackedResidues>;

// r, B r, B^2 r and B^2(ones) exactly; every septet reads them.
struct FixedImages {
    Vector r, Br, B2r, B2ones;
};

struct ResidueGroup {
    ResidueLanes ring;
    std::array<ResidueVector, 5> primitive;
    // Slot j's content S_j.scale / S_{j-1}.scale, in Montgomery form; slot 0's
    // is not kept (the window never reads S0.raw).
    std::array<PackedResidues, 5> content;
    ResidueVector r, Br, B2r, B2ones;
    // The triple sums (plain residues, undivided) of the upper window S3, S2,
    // S1, when the previous septet's run on the same vectors (then its S4,
    // S3, S2) gave them: made by a septet as `pending`, they become `ready`
    // when the window rotates, and a lane replaced on the way voids them.
    struct CarriedTriples {
        std::array<std::array<std::uint64_t, residue_lanes>, 2> values{};
        bool pending = false;
        bool ready = false;
    } triples;
};

// The primes of the window, from below 2^30 downwards, each used once.
struct PrimeFamily {
    std::uint64_t below = residue_prime_limit;
};
std::uint64_t next_prime(PrimeFamily& family);

struct ResidueWindow {
    PrimeFamily family;
    std::vector<ResidueGroup> groups;
    ResidueVector scratch; // one transfer, reused group after group
};

// Residues of the exact vector v in lane l of ring, written into out.
void reduce_lane(ResidueVector& out, const Vector& v, const ResidueLanes& ring, std::size_t l);

// Residues of the exact vector v in every lane of ring.
void reduce_group(ResidueVector& out, const Vector& v, const ResidueLanes& ring);

// Adds one group of the family's next eight primes that divide none of the
// contents of S1..S4 (the others are skipped). S must be a stretch of the
// chain (S[j] = advance(S[j-1])): S0 is reduced from its exact entries and
// S1..S4 follow from it on residues.
void add_group(ResidueWindow& window, const std::array<Stage, 5>& S, const FixedImages& fixed);

// Replaces the prime of lane l of group g by the family's next one and
// reduces its residues from the exact window.
void replace_lane(ResidueWindow& window, std::size_t g, std::size_t l,
                  const std::array<Stage, 5>& S, const FixedImages& fixed);

// Fills slot 4 of every group after the exact chain has made S4 (S holds the
// exact window, residue slots 0..3 hold S0..S3): primitive is the transfer
// of slot 3 times the inverse of the content of S4, S4.scale / S3.scale.
// Lanes whose prime divides the content are replaced (the group's carried
// triple sums are then of another prime, and are dropped).
void advance_window(ResidueWindow& window, const std::array<Stage, 5>& S, const FixedImages& fixed,
                    std::uint64_t q);

// Slot j takes slot j+1, for j = 0..3, in every group (slot 4 is free after);
// triple sums made for the next septet become ready.
void rotate_window(ResidueWindow& window);

// The total number of lanes.
std::size_t lane_count(const ResidueWindow& window);

} // namespace stagetally

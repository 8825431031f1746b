#pragma once
// The residue route of a run, behind three calls that follow the driver's
// loop: advance_residues after the exact chain made S4, septet_numerators_
// by_residues for a septet that is evaluated, rotate_residues when the
// window moves on. Inside: the window's residues modulo groups of eight
// primes (window.hpp), the loops on them (copies.hpp), the proven bounds
// (bound.hpp) and the rebuild (reconstruction.hpp).
#include "stagetally/residue/bound.hpp"
#include "stagetally/residue/reconstruction.hpp"
#include "stagetally/residue/window.hpp"

#include <array>
#include <optional>
#include <vector>

namespace stagetally {

// What only tests change in the residue evaluation.
struct ResidueSettings {
    // Bits taken off the proven bound: too few primes then, which the spare
    // group must catch.
    std::size_t bound_shortfall = 0;
};

// The residue side of the run: the window in residues (empty until the first
// evaluated septet) and the reconstruction over all its primes but the last
// group's, which are the spares.
struct ResidueState {
    ResidueWindow window;
    // The exterior bound's norms, followed from the chain's first window
    // (track_window_norms); `current` while they are those of the window
    // the next evaluation reads.
    std::optional<ImageNorms> images;
    WindowNorms norms;
    bool norms_started = false;
    bool norms_current = false;
    std::size_t bound_bits = 0; // the proven bound of the last septet evaluated
    std::array<std::vector<mp_limb_t>, 7> residues; // [offset][lane] of a septet
    CrtBasis basis;
    ResidueSettings settings;
};

// Follows the window norms one septet: S must be the chain's first window on
// the first call and each call's window the successor of the previous one.
void track_window_norms(ResidueState& state, const std::array<Stage, 5>& S, const FixedImages& fixed);

// The same seven numerators, evaluated modulo the primes of the window and
// rebuilt: the window in state.window must hold S (it is started from S when
// empty and grown when the bound needs more primes); S must be a stretch of
// the chain. The bound is the smaller of the entry-wise and the exterior
// one, the latter from the tracked norms when current, else from the
// window's own Gram determinants. The triple sums are
// divided by 6 after the rebuild ("inexact triple division"); every rebuilt
// numerator is checked against the spare primes ("residue reconstruction
// mismatch").
std::array<mpz_class, 7> septet_numerators_by_residues(ResidueState& state,
                                                       const std::array<Stage, 5>& S,
                                                       const FixedImages& fixed);

// One septet on: the window norms followed (track_window_norms) and, once
// groups exist, slot 4 of every group filled from the exact S4
// (advance_window). S is the window after the chain made S4.
void advance_residues(ResidueState& state, const std::array<Stage, 5>& S, const FixedImages& fixed,
                      std::uint64_t q);

// The window moves on: slot j takes slot j + 1 in every group.
void rotate_residues(ResidueState& state);

} // namespace stagetally

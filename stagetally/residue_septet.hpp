#pragma once
// The loops over positions in residue arithmetic: the transfer, a scaling,
// and the seven septet numerators. Each is compiled twice, for AVX2 and for
// any x86-64, and the copy that the processor supports is chosen when the
// program starts.
#include "stagetally/residue_loops.hpp"
#include "stagetally/residue_window.hpp"

#include <array>

namespace stagetally {

// w = B(v) in the residues of ring.
void transfer_residues(const ResidueLanes& ring, const ResidueVector& v, std::uint64_t q,
                       ResidueVector& w);

// out[i] = factor v[i], lane by lane (factor in Montgomery form).
void scale_residues(const ResidueLanes& ring, const ResidueVector& v, const LaneValues& factor,
                    ResidueVector& out);

// The septet numerators of the group's window in plain residues (not
// Montgomery form), offsets 0..6: contraction(lower, reversed images),
// weighted_min(lower, reversed images), the two triple sums of the upper
// window undivided (six times their values), pairs(raw window, r, d),
// contraction(upper, mixed images).
// What the septet loop reads of a group: its slots, and the raw window
// (content times primitive of slots 4, 3, 2) in raw[0..2].
SeptetResidues septet_view(const ResidueGroup& group, const std::array<ResidueVector, 3>& raw);

// raw holds three vectors of scratch for the raw window, content times
// primitive of slots 4, 3, 2.
std::array<std::array<std::uint64_t, residue_lanes>, 7> septet_residues(const ResidueGroup& group,
                                                                       std::array<ResidueVector, 3>& raw);

} // namespace stagetally

#pragma once
// The loops over positions in residue arithmetic: the transfer, a scaling,
// the reduction of exact vectors and the septet numerators. Each exists in
// three copies, AVX-512, AVX2 and plain x86-64 (loops.hpp, copy.cpp), and
// the widest copy the processor runs is chosen when the program starts.
#include "stagetally/residue/loops.hpp"
#include "stagetally/residue/window.hpp"

#include <array>
#include <optional>

namespace stagetally {

// The copies of the residue loops, one per instruction set.
enum class LaneCode { avx512, avx2, plain };

// What the processor and its operating system offer of what the copies need.
struct CpuFeatures {
    bool avx2 = false;
    bool avx512f = false;
};

// This processor's features, asked once.
CpuFeatures cpu_features();

// The widest copy the features run. The AVX-512 copy is compiled with
// -mavx512f, which lets the compiler use AVX2 instructions as well, so it
// needs both; the AVX2 copy needs AVX2; the plain copy runs on any x86-64.
LaneCode choose_lane_code(CpuFeatures features);

// The copy every residue loop runs: choose_lane_code(cpu_features()), or the
// one a test forced.
LaneCode lane_code();

// For tests only: every residue loop runs the given copy from now on
// (nullopt: the processor's choice again). Returns false and changes nothing
// when this processor cannot run that copy.
bool force_lane_code(std::optional<LaneCode> code);

// w = B(v) in the residues of ring.
void transfer_residues(const ResidueLanes& ring, const ResidueVector& v, std::uint64_t q,
                       ResidueVector& w);

// The residues of the exact vector v in every lane of ring (Montgomery
// form), all lanes in one pass over each entry's limbs.
void reduce_residues(const ResidueLanes& ring, const Vector& v, ResidueVector& out);

// out[i] = factor v[i], lane by lane (factor in Montgomery form).
void scale_residues(const ResidueLanes& ring, const ResidueVector& v, const LaneValues& factor,
                    ResidueVector& out);

// What the septet loop reads of a group: its slots and contents, and whether
// it must evaluate its own triple sums (none carried).
SeptetResidues septet_view(const ResidueGroup& group);

// The seven septet numerators of the group's window in plain residues (not
// Montgomery form), [offset][lane], offsets 0..6: contraction(lower,
// reversed images), weighted_min(lower, reversed images), the two triple
// sums of the upper window undivided (six times their values), pairs(raw
// window, r, d), contraction(upper, mixed images). The triple sums come from
// the previous septet when it carried them; the next septet's are kept in
// the group.
std::array<std::array<std::uint64_t, residue_lanes>, 7> septet_residues(ResidueGroup& group);

} // namespace stagetally

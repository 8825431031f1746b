#pragma once
// The loops over positions that run in residues, written once over the lane
// arithmetic; residue_septet.cpp instantiates them for plain x86-64 and
// residue_septet_avx2.cpp for AVX2.
#include "stagetally/residue_ring.hpp"
#include "stagetally/sums.hpp"

#include <array>
#include <span>

namespace stagetally {

using Residues = std::span<const PackedResidues>;

// The vectors of one group that a septet reads.
struct SeptetResidues {
    std::array<Residues, 5> primitive; // S0..S4
    std::array<Residues, 5> raw;       // raw[2..4] are read
    Residues r, Br, B2r, B2ones;
};

// Plain residues of the seven numerators, [offset][lane].
using SeptetLanes = std::array<std::array<std::uint64_t, residue_lanes>, 7>;

template <class Ring>
void transfer_loop(const Ring& ring, Residues v, std::uint64_t q, std::span<PackedResidues> w) {
    transfer_into<Ring>(ring, v, q, w);
}

template <class Ring>
void scale_loop(const Ring& ring, Residues v, const PackedResidues& factor,
                std::span<PackedResidues> out) {
    typename Ring::Value x;
    const typename Ring::Value f = Ring::load(factor);
    for (std::size_t i = 0; i < v.size(); ++i) {
        ring.mul(x, Ring::load(v[i]), f);
        Ring::store(out[i], x);
    }
}

// Offsets 0..6: contraction(lower, reversed images), weighted_min(lower,
// reversed images), the two triple sums of the upper window undivided (six
// times the triples), pairs(raw window, r, d), contraction(upper, mixed
// images); in Montgomery form.
template <class Ring>
std::array<typename Ring::Value, 7> septet_loop(const Ring& ring, const SeptetResidues& in) {
    using Triple = TripleOf<Ring>;
    const auto& P = in.primitive;
    const Triple lower{P[2], P[1], P[0]};
    const Triple upper{P[3], P[2], P[1]};
    const Triple raw{in.raw[4], in.raw[3], in.raw[2]};
    const Triple reversed_images{in.r, in.Br, in.B2r};
    const Triple mixed_images{in.r, in.Br, in.B2ones};

    typename Ring::Array3 d;
    dot_into<Ring>(ring, d[0], P[3], in.r);
    dot_into<Ring>(ring, d[1], P[2], in.r);
    dot_into<Ring>(ring, d[2], P[1], in.r);
    const auto t = triple_sums<Ring>(ring, upper, in.r);
    const auto p = pairs<Ring>(ring, raw, in.r, d);
    return {contraction<Ring>(ring, lower, reversed_images),
            weighted_min<Ring>(ring, lower, reversed_images),
            t.first,
            t.second,
            p.first,
            p.second,
            contraction<Ring>(ring, upper, mixed_images)};
}

// The entry points of the AVX-512 and AVX2 builds (residue_septet_avx512.cpp,
// residue_septet_avx2.cpp).
void transfer_avx512(const ResidueLanes& ring, Residues v, std::uint64_t q, std::span<PackedResidues> w);
void scale_avx512(const ResidueLanes& ring, Residues v, const PackedResidues& factor,
                  std::span<PackedResidues> out);
SeptetLanes septet_avx512(const ResidueLanes& ring, const SeptetResidues& in);
void transfer_avx2(const ResidueLanes& ring, Residues v, std::uint64_t q, std::span<PackedResidues> w);
void scale_avx2(const ResidueLanes& ring, Residues v, const PackedResidues& factor,
                std::span<PackedResidues> out);
SeptetLanes septet_avx2(const ResidueLanes& ring, const SeptetResidues& in);

} // namespace stagetally

#include "stagetally/residue_septet.hpp"

#include "stagetally/residue_loops.hpp"

namespace stagetally {

namespace {

// AVX2 is asked for once; without it the plain lanes run the same loops.
bool use_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

SeptetResidues view_of(const ResidueGroup& group) {
    SeptetResidues in;
    for (int j = 0; j < 5; ++j) {
        in.primitive[j] = group.primitive[j];
        in.raw[j] = group.raw[j];
    }
    in.r = group.r;
    in.Br = group.Br;
    in.B2r = group.B2r;
    in.B2ones = group.B2ones;
    return in;
}

} // namespace

void transfer_residues(const ResidueLanes& ring, const ResidueVector& v, std::uint64_t q,
                       ResidueVector& w) {
    w.resize(v.size());
    if (use_avx2())
        transfer_avx2(ring, v, q, w);
    else
        transfer_loop(ring, Residues(v), q, std::span<PackedResidues>(w));
}

void scale_residues(const ResidueLanes& ring, const ResidueVector& v, const LaneValues& factor,
                    ResidueVector& out) {
    out.resize(v.size());
    const PackedResidues packed = ResidueLanes::pack(factor);
    if (use_avx2())
        scale_avx2(ring, v, packed, out);
    else
        scale_loop(ring, Residues(v), packed, std::span<PackedResidues>(out));
}

std::array<std::array<std::uint64_t, residue_lanes>, 7> septet_residues(const ResidueGroup& group) {
    const SeptetResidues in = view_of(group);
    if (use_avx2())
        return septet_avx2(group.ring, in);
    const auto values = septet_loop(group.ring, in);
    SeptetLanes out;
    for (int i = 0; i < 7; ++i)
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out[i][l] = group.ring.plain(values[i], l);
    return out;
}

} // namespace stagetally

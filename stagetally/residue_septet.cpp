/*
 * Runs the transfer, scaling and septet loops on residue vectors, sending each call to the
 * AVX-512, AVX2 or plain build. A septet first scales the primitive slots into raw vectors, then
 * views the group and those vectors as spans, and finally evaluates the numerators. Results leave
 * in plain form, while the vectors stay in Montgomery form.
 */
#include "stagetally/residue_septet.hpp"

#include "stagetally/residue_loops.hpp"

namespace stagetally {

namespace {

// The widest instruction set the processor offers, asked for once; without
// AVX2 the plain lanes run the same loops.
enum class LaneCode { avx512, avx2, plain };
LaneCode lane_code() {
    // AVX-512 is asked for first because processors that have it report AVX2 as well.
    static const LaneCode code = __builtin_cpu_supports("avx512f") ? LaneCode::avx512
                                 : __builtin_cpu_supports("avx2")  ? LaneCode::avx2
                                                                   : LaneCode::plain;
    return code;
}

} // namespace

// The result holds spans, not copies, so group and raw must outlive it and must not be resized
// meanwhile.
SeptetResidues septet_view(const ResidueGroup& group, const std::array<ResidueVector, 3>& raw) {
    SeptetResidues in;
    for (int j = 0; j < 5; ++j)
        in.primitive[j] = group.primitive[j];
    // Slots 4, 3, 2 come from raw[0], raw[1], raw[2]; in.raw[0] and in.raw[1] stay empty.
    for (int j = 2; j < 5; ++j)
        in.raw[j] = raw[4 - j];
    in.r = group.r;
    in.Br = group.Br;
    in.B2r = group.B2r;
    in.B2ones = group.B2ones;
    return in;
}

void transfer_residues(const ResidueLanes& ring, const ResidueVector& v, std::uint64_t q,
                       ResidueVector& w) {
    // Sized beforehand because the loops write through a span, which cannot grow.
    w.resize(v.size());
    if (lane_code() == LaneCode::avx512)
        transfer_avx512(ring, v, q, w);
    else if (lane_code() == LaneCode::avx2)
        transfer_avx2(ring, v, q, w);
    else
        transfer_loop(ring, Residues(v), q, std::span<PackedResidues>(w));
}

void scale_residues(const ResidueLanes& ring, const ResidueVector& v, const LaneValues& factor,
                    ResidueVector& out) {
    out.resize(v.size());
    const PackedResidues packed = ResidueLanes::pack(factor);
    if (lane_code() == LaneCode::avx512)
        scale_avx512(ring, v, packed, out);
    else if (lane_code() == LaneCode::avx2)
        scale_avx2(ring, v, packed, out);
    else
        scale_loop(ring, Residues(v), packed, std::span<PackedResidues>(out));
}

std::array<std::array<std::uint64_t, residue_lanes>, 7> septet_residues(const ResidueGroup& group,
                                                                       std::array<ResidueVector, 3>& raw) {
    // S_j.raw = content_j S_j.primitive.
    for (int j = 2; j < 5; ++j)
        scale_residues(group.ring, group.primitive[j], ResidueLanes::load(group.content[j]), raw[4 - j]);
    // Taken after the scaling, which may reallocate the raw vectors and would leave earlier spans
    // dangling.
    const SeptetResidues in = septet_view(group, raw);
    if (lane_code() == LaneCode::avx512)
        return septet_avx512(group.ring, in);
    if (lane_code() == LaneCode::avx2)
        return septet_avx2(group.ring, in);
    // The plain loop returns Montgomery values, so each lane is converted below.
    const auto values = septet_loop(group.ring, in);
    SeptetLanes out;
    for (int i = 0; i < 7; ++i)
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out[i][l] = group.ring.plain(values[i], l);
    return out;
}

} // namespace stagetally

// Compiled with -mavx512f; reached only on processors that report AVX-512F.
#include "stagetally/avx512_ring.hpp"
#include "stagetally/residue_loops.hpp"

namespace stagetally {

// flatten: the kernels and lane operations are inlined into each entry, so
// the lane values stay in registers instead of crossing calls by reference.

[[gnu::flatten]] void transfer_avx512(const ResidueLanes& ring, Residues v, std::uint64_t q, std::span<PackedResidues> w) {
    transfer_loop(Avx512Lanes(ring), v, q, w);
}

[[gnu::flatten]] void scale_avx512(const ResidueLanes& ring, Residues v, const PackedResidues& factor,
                std::span<PackedResidues> out) {
    scale_loop(Avx512Lanes(ring), v, factor, out);
}

[[gnu::flatten]] SeptetLanes septet_avx512(const ResidueLanes& ring, const SeptetResidues& in) {
    const Avx512Lanes lanes(ring);
    const auto values = septet_loop(lanes, in);
    SeptetLanes out;
    for (int i = 0; i < septet_values; ++i) {
        PackedResidues packed;
        Avx512Lanes::store(packed, lanes.plain(values[i]));
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out[i][l] = packed.lane[l];
    }
    return out;
}

[[gnu::flatten]] void reduce_avx512(const ResidueLanes& ring, std::span<const mpz_class> v, Residues factors,
                                Residues negative_factors, std::span<PackedResidues> out) {
    reduce_loop(Avx512Lanes(ring), v, factors, negative_factors, out);
}

} // namespace stagetally

// One instruction-set copy of the residue loops. This one text is compiled
// twice (see CMakeLists.txt): with STAGETALLY_COPY_AVX512 and -mavx512f, and
// with STAGETALLY_COPY_AVX2 and -mavx2; the plain copy needs no text of its
// own (copies.cpp runs the loops on ResidueLanes). Each copy is reached only
// on processors that report its instruction set (copies.cpp).
#if defined(STAGETALLY_COPY_AVX512)
#include "stagetally/residue/ring_avx512.hpp"
#define COPY_RING Avx512Lanes
#define COPY_ENTRY(name) name##_avx512
#elif defined(STAGETALLY_COPY_AVX2)
#include "stagetally/residue/ring_avx2.hpp"
#define COPY_RING Avx2Lanes
#define COPY_ENTRY(name) name##_avx2
#else
#error "compile with STAGETALLY_COPY_AVX512 or STAGETALLY_COPY_AVX2"
#endif
#include "stagetally/residue/loops.hpp"

namespace stagetally {

// flatten: the kernels and lane operations are inlined into each entry, so
// the lane values stay in registers instead of crossing calls by reference.

[[gnu::flatten]] void COPY_ENTRY(transfer)(const ResidueLanes& ring, Residues v, std::uint64_t q,
                                           std::span<PackedResidues> w) {
    transfer_loop(COPY_RING(ring), v, q, w);
}

[[gnu::flatten]] void COPY_ENTRY(scale)(const ResidueLanes& ring, Residues v, const PackedResidues& factor,
                                        std::span<PackedResidues> out) {
    scale_loop(COPY_RING(ring), v, factor, out);
}

[[gnu::flatten]] SeptetLanes COPY_ENTRY(septet)(const ResidueLanes& ring, const SeptetResidues& in) {
    const COPY_RING lanes(ring);
    const auto values = septet_loop(lanes, in);
    SeptetLanes out;
    for (int i = 0; i < septet_values; ++i) {
        PackedResidues packed;
        COPY_RING::store(packed, lanes.plain(values[i]));
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out[i][l] = packed.lane[l];
    }
    return out;
}

[[gnu::flatten]] TripleSumLanes COPY_ENTRY(triple_sums)(const ResidueLanes& ring, const std::array<Residues, 3>& X,
                                                       Residues w) {
    return triple_sums_loop(COPY_RING(ring), X, w);
}

[[gnu::flatten]] void COPY_ENTRY(reduce)(const ResidueLanes& ring, std::span<const mpz_class> v,
                                         Residues factors, Residues negative_factors,
                                         std::span<PackedResidues> out) {
    reduce_loop(COPY_RING(ring), v, factors, negative_factors, out);
}

} // namespace stagetally

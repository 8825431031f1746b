// One text for the vector copies of the loops on residues. The build
// compiles it once per instruction set, with -mavx2 and
// PLAINTALLY_LANES_AVX2 defined, and with -mavx512f and
// PLAINTALLY_LANES_AVX512; each object names its entries after its set
// (dirichlet_avx2, dirichlet_avx512, ...) and is called only where the
// processor has that set.
#if defined(PLAINTALLY_LANES_AVX2) == defined(PLAINTALLY_LANES_AVX512)
#error "define exactly one of PLAINTALLY_LANES_AVX2 and PLAINTALLY_LANES_AVX512"
#endif

#if defined(PLAINTALLY_LANES_AVX512)
#include "plaintally/lanes/lanes_avx512.hpp"
#define LANE_COPY(name) name##_avx512
#else
#include "plaintally/lanes/lanes_avx2.hpp"
#define LANE_COPY(name) name##_avx2
#endif
#include "plaintally/lanes/loops.hpp"

namespace plaintally {

namespace {
#if defined(PLAINTALLY_LANES_AVX512)
using CopyLanes = LanesAvx512;
#else
using CopyLanes = LanesAvx2;
#endif
} // namespace

// flatten keeps the lane values in registers across the kernels' steps.
[[gnu::flatten]] void LANE_COPY(dirichlet)(const Lanes& lanes, LaneEntries v, std::uint64_t q,
                                           std::span<LaneWord> w) {
    dirichlet_into<CopyLanes>(CopyLanes(lanes), v, q, w);
}

[[gnu::flatten]] void LANE_COPY(dirichlet_over_span)(const Lanes& lanes, LaneEntries v, std::uint64_t q,
                                                     const LaneWord& span_inverse, std::span<LaneWord> w) {
    dirichlet_over_span_into<CopyLanes>(CopyLanes(lanes), v, q, span_inverse, w);
}

[[gnu::flatten]] void LANE_COPY(scaled)(const Lanes& lanes, LaneEntries v, const LaneWord& factor,
                                        std::span<LaneWord> out) {
    scaled_into<CopyLanes>(CopyLanes(lanes), v, factor, out);
}

[[gnu::flatten]] void LANE_COPY(inverses)(const Lanes& lanes, LaneEntries v, std::span<LaneWord> out) {
    inverses_into<CopyLanes>(CopyLanes(lanes), lanes, v, out);
}

[[gnu::flatten]] void LANE_COPY(running_sums)(const Lanes& lanes, std::span<LaneWord> acc, LaneEntries a,
                                              LaneEntries b) {
    running_sums_into<CopyLanes>(CopyLanes(lanes), acc, a, b);
}

[[gnu::flatten]] void LANE_COPY(running_cross_terms)(const Lanes& lanes, std::span<LaneWord> out, LaneEntries a,
                                                     LaneEntries b, LaneEntries c, LaneEntries d) {
    running_cross_terms_into<CopyLanes>(CopyLanes(lanes), out, a, b, c, d);
}

[[gnu::flatten]] void LANE_COPY(partly_reduced_chain)(const Lanes& lanes, PartlyReducedChain& out, LaneEntries a,
                                                      LaneEntries b, LaneEntries c, LaneEntries d) {
    partly_reduced_chain_into<CopyLanes>(CopyLanes(lanes), out, a, b, c, d);
}

[[gnu::flatten]] NumeratorLanes LANE_COPY(septet)(const Lanes& lanes, const SeptetLaneInputs& in) {
    return septet_in_lanes(CopyLanes(lanes), in);
}

} // namespace plaintally

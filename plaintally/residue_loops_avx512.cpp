// Compiled with -mavx512f and called only where the processor has AVX-512F.
#include "plaintally/lanes_avx512.hpp"
#include "plaintally/residue_loops.hpp"

namespace plaintally {

// flatten keeps the lane values in registers across the kernels' steps.
[[gnu::flatten]] void dirichlet_avx512(const Lanes& lanes, LaneEntries v, std::uint64_t q,
                                     std::span<LaneWord> w) {
    dirichlet_into<LanesAvx512>(LanesAvx512(lanes), v, q, w);
}

[[gnu::flatten]] void dirichlet_over_span_avx512(const Lanes& lanes, LaneEntries v, std::uint64_t q,
                                               const LaneWord& span_inverse, std::span<LaneWord> w) {
    dirichlet_over_span_into<LanesAvx512>(LanesAvx512(lanes), v, q, span_inverse, w);
}

[[gnu::flatten]] void scaled_avx512(const Lanes& lanes, LaneEntries v, const LaneWord& factor,
                               std::span<LaneWord> out) {
    scaled_into<LanesAvx512>(LanesAvx512(lanes), v, factor, out);
}

[[gnu::flatten]] void inverses_avx512(const Lanes& lanes, LaneEntries v, std::span<LaneWord> out) {
    inverses_into<LanesAvx512>(LanesAvx512(lanes), lanes, v, out);
}

[[gnu::flatten]] NumeratorLanes septet_avx512(const Lanes& lanes, const SeptetLaneInputs& in) {
    return septet_in_lanes(LanesAvx512(lanes), in);
}

} // namespace plaintally

/*
 * Picks the build of each lane kernel that suits the processor at run time. The vector builds may
 * be entered only after isa() has found their instruction set, since an unsupported instruction
 * would end the process.
 */
#include "plaintally/residue_loops.hpp"

namespace plaintally {

namespace {

enum class Isa { plain, avx2, avx512 };

// The widest vector instructions this processor runs, asked once.
Isa isa() {
    // The widest set is tested first, as a processor with AVX-512F reports AVX2 too.
    static const Isa found = __builtin_cpu_supports("avx512f") ? Isa::avx512
                             : __builtin_cpu_supports("avx2")  ? Isa::avx2
                                                               : Isa::plain;
    return found;
}

} // namespace

void dirichlet_lanes(const Lanes& lanes, LaneEntries v, std::uint64_t q, LaneVector& w) {
    // The kernels write through a span, which cannot grow, so w gets its length here.
    w.resize(v.size());
    switch (isa()) {
    case Isa::avx512:
        dirichlet_avx512(lanes, v, q, w);
        break;
    case Isa::avx2:
        dirichlet_avx2(lanes, v, q, w);
        break;
    case Isa::plain:
        dirichlet_into<Lanes>(lanes, v, q, w);
        break;
    }
}

NumeratorLanes septet_lanes(const Lanes& lanes, const SeptetLaneInputs& in) {
    switch (isa()) {
    case Isa::avx512:
        return septet_avx512(lanes, in);
    case Isa::avx2:
        return septet_avx2(lanes, in);
    case Isa::plain:
        break;
    }
    return septet_in_lanes(lanes, in);
}

} // namespace plaintally

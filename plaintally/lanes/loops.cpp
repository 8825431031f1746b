/*
 * Picks at run time which compiled copy of each residue loop runs, and hands the work to it. The
 * processor flags are read once and turned into a choice, which a forced setting overrides. The
 * entry points that fill a vector size it first, since the copies write through spans and cannot
 * grow it.
 */
#include "plaintally/lanes/loops.hpp"

namespace plaintally {

IsaFlags isa_flags() {
    static const IsaFlags flags{__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512f") != 0};
    return flags;
}

Isa isa_for(IsaFlags flags) {
    // AVX2 is tested first, so flags with avx512f but without avx2 still give the plain copy.
    if (!flags.avx2)
        return Isa::plain;
    return flags.avx512f ? Isa::avx512 : Isa::avx2;
}

namespace {

// Empty means the processor's choice. Reads and writes are not synchronised, so change it only
// while no other thread is running the loops.
std::optional<Isa> forced_isa;

bool runs_here(Isa code) {
    const IsaFlags flags = isa_flags();
    switch (code) {
    case Isa::plain:
        return true;
    case Isa::avx2:
        return flags.avx2;
    case Isa::avx512:
        return flags.avx2 && flags.avx512f;
    }
    // Reached only by a value outside the enumerators, which is refused.
    return false;
}

} // namespace

Isa isa() {
    static const Isa found = isa_for(isa_flags());
    // The detected choice is cached, but the forced one is looked up on every call, so a change
    // takes effect with the next loop.
    return forced_isa ? *forced_isa : found;
}

bool force_isa(std::optional<Isa> forced) {
    // An empty request skips the check, so restoring the default cannot fail.
    if (forced && !runs_here(*forced))
        return false;
    forced_isa = forced;
    return true;
}

void dirichlet_lanes(const Lanes& lanes, LaneEntries v, std::uint64_t q, LaneVector& w) {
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

void dirichlet_over_span_lanes(const Lanes& lanes, LaneEntries v, std::uint64_t q, const LaneWord& span_inverse,
                               LaneVector& w) {
    w.resize(v.size());
    switch (isa()) {
    case Isa::avx512:
        dirichlet_over_span_avx512(lanes, v, q, span_inverse, w);
        break;
    case Isa::avx2:
        dirichlet_over_span_avx2(lanes, v, q, span_inverse, w);
        break;
    case Isa::plain:
        dirichlet_over_span_into<Lanes>(lanes, v, q, span_inverse, w);
        break;
    }
}

void scaled_lanes(const Lanes& lanes, LaneEntries v, const LaneWord& factor, LaneVector& out) {
    out.resize(v.size());
    switch (isa()) {
    case Isa::avx512:
        scaled_avx512(lanes, v, factor, out);
        break;
    case Isa::avx2:
        scaled_avx2(lanes, v, factor, out);
        break;
    case Isa::plain:
        scaled_into<Lanes>(lanes, v, factor, out);
        break;
    }
}

void inverses_lanes(const Lanes& lanes, LaneEntries v, LaneVector& out) {
    out.resize(v.size());
    switch (isa()) {
    case Isa::avx512:
        inverses_avx512(lanes, v, out);
        break;
    case Isa::avx2:
        inverses_avx2(lanes, v, out);
        break;
    case Isa::plain:
        // lanes is passed twice: once as the arithmetic for the products, and once for the scalar
        // inversion of each lane's total.
        inverses_into<Lanes>(lanes, lanes, v, out);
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
        // Leaves the switch so that the plain copy is also the return for any path without a
        // vector case.
        break;
    }
    return septet_in_lanes(lanes, in);
}

} // namespace plaintally

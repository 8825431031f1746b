#pragma once
// The loops over positions that run on residues: the transfer and the seven
// septet numerators, written once over the lane arithmetic. The plain copy
// is instantiated in loops.cpp, the AVX2 and AVX-512 ones come from one text,
// loops_copy.cpp, compiled once for each; the copy the processor can run is
// chosen at start.
#include "plaintally/lanes/lanes.hpp"
#include "plaintally/sums.hpp"

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace plaintally {

// The instruction sets of the copies of the loops.
enum class Isa { plain, avx2, avx512 };

// The flags of the processor (and of the operating system's register
// saving, which the compiler's detection includes) that the copies depend on.
struct IsaFlags {
    bool avx2 = false;
    bool avx512f = false;
};

// The flags of this processor, read once.
IsaFlags isa_flags();

// The widest copy that runs under the flags. -mavx512f, with which the
// AVX-512 copy is compiled, implies -mavx2 for the compiler: that copy may
// hold AVX2 instructions too and needs both flags.
Isa isa_for(IsaFlags flags);

// The copy the loops run: isa_for(isa_flags()), unless a test forced one.
Isa isa();

// Test hook: the loops run the given copy until called again (nullopt
// restores the processor's choice). A copy the processor cannot run is
// refused: false, nothing changed.
bool force_isa(std::optional<Isa> forced);

using LaneVector = std::vector<LaneWord>;
using LaneEntries = std::span<const LaneWord>;

// One group's view of a septet: the raw chain R0..R4 = B^k .. B^(k+4)(ramp),
// the weights w, B(w), B^2(w), B^2(ones), and the inverses of the adjugate
// pivots w[p].
struct SeptetLaneInputs {
    std::array<LaneEntries, 5> R;
    LaneEntries w, Bw, B2w, B2ones, pivot_inverses;
};

// Plain residues (out of Montgomery form) of the numerators of offsets 0..6:
// cb(lower, weights), minimum_weighted(lower, weights), six times the two
// ordered triple sums of the upper triple, ordered_pair(ahead, w, I),
// cb(upper, mixed); [offset][lane].
using NumeratorLanes = std::array<std::array<std::uint64_t, lane_count>, 7>;

// Every inner product of the septet is formed once. The suffix walk of
// minimum_weighted over (lower, weights) ends on N[s][r] = inner(lower_r,
// weights_s): cb(lower, weights) is det N, and N's w and Bw rows hold four
// entries of upper's Gram matrix against mixed (R2 and R1 against w and Bw).
// The other five are taken here: R3 against w, Bw and B2ones, R2 and R1
// against B2ones. The ordered pair's inner products (R3.w, R2.w, R1.w) are
// that Gram matrix's w column.
template <LaneArithmetic Ar> NumeratorLanes septet_in_lanes(const Ar& ar, const SeptetLaneInputs& in) {
    using Triple = TripleOf<Ar>;
    const auto& R = in.R;
    const Triple lower{R[2], R[1], R[0]};
    const Triple upper{R[3], R[2], R[1]};
    const Triple ahead{R[4], R[3], R[2]};
    const Triple weights{in.w, in.Bw, in.B2w};

    const SuffixWalk<Ar> walk = suffix_walk<Ar>(ar, lower, weights, in.pivot_inverses);
    const auto& N = walk.whole;
    std::array<typename Ar::Array3, 3> G; // G[i][j] = inner(upper_i, (w, Bw, B2ones)_j)
    inner_into<Ar>(ar, G[0][0], R[3], in.w);
    inner_into<Ar>(ar, G[0][1], R[3], in.Bw);
    inner_into<Ar>(ar, G[0][2], R[3], in.B2ones);
    G[1][0] = N[0][0];
    G[1][1] = N[1][0];
    inner_into<Ar>(ar, G[1][2], R[2], in.B2ones);
    G[2][0] = N[0][1];
    G[2][1] = N[1][1];
    inner_into<Ar>(ar, G[2][2], R[1], in.B2ones);
    const typename Ar::Array3 I{G[0][0], G[1][0], G[2][0]};
    const auto t = ordered_triple_sums<Ar>(ar, upper, in.w);
    const auto p = ordered_pair<Ar>(ar, ahead, in.w, I);
    const std::array<typename Ar::Value, 7> values{
        determinant(ar, N), walk.weighted, t.first, t.second, p.first, p.second, determinant(ar, G)};
    NumeratorLanes out;
    for (int i = 0; i < 7; ++i) {
        LaneWord plain;
        Ar::store(plain, ar.from_lanes(values[i]));
        for (std::size_t l = 0; l < lane_count; ++l)
            out[i][l] = plain.r[l];
    }
    return out;
}

// out[i] = 1/v[i] in every lane (Montgomery forms in and out), with one
// inversion per lane: the prefix products c_i = v_0 ... v_i go forward into
// out, c_(n-1) is inverted, and walking back with u = 1/c_i,
// 1/v_i = u c_(i-1) and 1/c_(i-1) = u v_i: three products a value. A zero
// anywhere makes c_(n-1) zero: "residue not invertible". out has the length
// of v and is not v.
template <LaneArithmetic Ar>
void inverses_into(const Ar& ar, const Lanes& lanes, std::span<const LaneWord> v, std::span<LaneWord> out) {
    const std::size_t n = v.size();
    if (n == 0)
        return;
    typename Ar::Value c = Ar::load(v[0]), x;
    Ar::store(out[0], c);
    for (std::size_t i = 1; i < n; ++i) {
        ar.mul(c, c, Ar::load(v[i]));
        Ar::store(out[i], c);
    }
    LaneWord total;
    Ar::store(total, c);
    for (std::size_t l = 0; l < lane_count; ++l)
        total.r[l] = static_cast<std::uint32_t>(lanes.inverse(total.r[l], l));
    typename Ar::Value u = Ar::load(total);
    for (std::size_t i = n - 1; i > 0; --i) {
        ar.mul(x, u, Ar::load(out[i - 1]));
        ar.mul(u, u, Ar::load(v[i]));
        Ar::store(out[i], x);
    }
    Ar::store(out[0], u);
}

// w = B(v) on residues, or "Dirichlet boundary failure".
void dirichlet_lanes(const Lanes& lanes, LaneEntries v, std::uint64_t q, LaneVector& w);
// w = B(v)/q on residues (dirichlet_over_span_into), span_inverse = 1/q.
void dirichlet_over_span_lanes(const Lanes& lanes, LaneEntries v, std::uint64_t q, const LaneWord& span_inverse,
                               LaneVector& w);
// out = factor v (scaled_into).
void scaled_lanes(const Lanes& lanes, LaneEntries v, const LaneWord& factor, LaneVector& out);
// out = the inverses of v's entries (inverses_into), or "residue not invertible".
void inverses_lanes(const Lanes& lanes, LaneEntries v, LaneVector& out);
NumeratorLanes septet_lanes(const Lanes& lanes, const SeptetLaneInputs& in);

// The AVX2 and AVX-512 copies: loops_copy.cpp compiled with -mavx2 and
// with -mavx512f.
void dirichlet_avx2(const Lanes& lanes, LaneEntries v, std::uint64_t q, std::span<LaneWord> w);
void dirichlet_over_span_avx2(const Lanes& lanes, LaneEntries v, std::uint64_t q, const LaneWord& span_inverse,
                              std::span<LaneWord> w);
void scaled_avx2(const Lanes& lanes, LaneEntries v, const LaneWord& factor, std::span<LaneWord> out);
void inverses_avx2(const Lanes& lanes, LaneEntries v, std::span<LaneWord> out);
NumeratorLanes septet_avx2(const Lanes& lanes, const SeptetLaneInputs& in);
void dirichlet_avx512(const Lanes& lanes, LaneEntries v, std::uint64_t q, std::span<LaneWord> w);
void dirichlet_over_span_avx512(const Lanes& lanes, LaneEntries v, std::uint64_t q, const LaneWord& span_inverse,
                                std::span<LaneWord> w);
void scaled_avx512(const Lanes& lanes, LaneEntries v, const LaneWord& factor, std::span<LaneWord> out);
void inverses_avx512(const Lanes& lanes, LaneEntries v, std::span<LaneWord> out);
NumeratorLanes septet_avx512(const Lanes& lanes, const SeptetLaneInputs& in);

} // namespace plaintally

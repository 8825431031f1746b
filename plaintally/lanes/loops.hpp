#pragma once
// The loops over positions that run on residues: the transfer and the seven
// septet numerators, written once over the lane arithmetic. The plain copy
// is instantiated in loops.cpp, the AVX2 and AVX-512 ones come from one text,
// loops_copy.cpp, compiled once for each; the copy the processor can run is
// chosen at start.
#include "plaintally/lanes/lanes.hpp"
#include "plaintally/lanes/septet_pass.hpp"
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

// One walk down the positions (septet_pass.hpp) gives every sum of the
// septet: the suffix walk of minimum_weighted over (lower, weights), which
// ends on N[s][r] = inner(lower_r, weights_s), so that cb(lower, weights) is
// det N; the upper Gram matrix against mixed, whose entries R2 and R1 against
// w and Bw are N's and the other five are summed beside the walk; the triple
// sums of upper; and the pair sums' cross sums, which meet
// d = (R3.w, R2.w, R1.w), the Gram matrix's w column, at the end.
template <LaneArithmetic Ar> NumeratorLanes septet_in_lanes(const Ar& ar, const SeptetLaneInputs& in) {
    const auto& R = in.R;
    const SeptetColumns<Ar> columns{{R[2], R[1], R[0]}, {R[3], R[2], R[1]}, {R[4], R[3], R[2]},
                                    {in.w, in.Bw, in.B2w}, in.w, in.B2ones, in.pivot_inverses};
    const SeptetSums<Ar> sums = septet_sums<Ar>(ar, columns);
    const auto& N = sums.lower;
    const auto& g = sums.gram;
    // G[i][j] = inner(upper_i, (w, Bw, B2ones)_j)
    const std::array<typename Ar::Array3, 3> G{{{g[0], g[1], g[2]}, {N[0][0], N[1][0], g[3]}, {N[0][1], N[1][1], g[4]}}};
    const typename Ar::Array3 d{G[0][0], G[1][0], G[2][0]};
    std::array<typename Ar::Value, 2> pair;
    for (int t = 0; t < 2; ++t) {
        ar.zero(pair[t]);
        ar.add_inner3(pair[t], d, sums.pairs[t]);
    }
    const std::array<typename Ar::Value, 7> values{
        determinant(ar, N), sums.weighted, sums.triples[0], sums.triples[1], pair[0], pair[1], determinant(ar, G)};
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

// The septet's running sums on whole vectors, so that the tests can hold
// each copy's forms to their bounds: acc[i] takes in a[i] b[i]
// (add_to_running), and out[i] = a[i] b[i] - c[i] d[i] reads b and d as
// running sums (cross_term_of_running).
template <LaneArithmetic Ar>
void running_sums_into(const Ar& ar, std::span<LaneWord> acc, LaneEntries a, LaneEntries b) {
    for (std::size_t i = 0; i < acc.size(); ++i) {
        typename Ar::Value x = Ar::load(acc[i]);
        add_to_running(ar, x, Ar::load(a[i]), Ar::load(b[i]));
        Ar::store(acc[i], x);
    }
}
template <LaneArithmetic Ar>
void running_cross_terms_into(const Ar& ar, std::span<LaneWord> out, LaneEntries a, LaneEntries b, LaneEntries c,
                              LaneEntries d) {
    typename Ar::Value x;
    for (std::size_t i = 0; i < out.size(); ++i) {
        cross_term_of_running(ar, x, Ar::load(a[i]), Ar::load(b[i]), Ar::load(c[i]), Ar::load(d[i]));
        Ar::store(out[i], x);
    }
}

// The chain of forms that the septet leaves partly reduced (PartlyReducing,
// kernels.hpp; the bounds in lanes.hpp), on whole vectors of raw words, so
// that the tests can hold each copy to the bounds at their extremes: with a
// and c residues, b and d below 2m, and i + 1 .. i + 3 taken cyclically,
// square = a c, cube = square a, cross = cube b - c d (a cross term reading
// running sums), inner = a c + c a + a c (an inner product), exterior =
// cross[i] cross[i+1] - cross[i+2] cross[i+3] (reduced again) and sum =
// b + d (a sum kept below 2m), each times the powers of 2^-32 of its
// Montgomery products. Arithmetics without the partly reduced forms give
// the same values reduced.
struct PartlyReducedChain {
    LaneVector square, cube, cross, inner, exterior, sum;
};
template <LaneArithmetic Ar>
void partly_reduced_chain_into(const Ar& ar, PartlyReducedChain& out, LaneEntries a, LaneEntries b, LaneEntries c,
                               LaneEntries d) {
    using Value = typename Ar::Value;
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Value x = Ar::load(a[i]), y = Ar::load(b[i]), z = Ar::load(c[i]), w = Ar::load(d[i]);
        Value square, cube, cross, inner, sum = y;
        if constexpr (PartlyReducing<Ar>) {
            ar.mul_partly_reduced(square, x, z);
            ar.mul_partly_reduced(cube, square, x);
            ar.cross_term_partly_reduced(cross, cube, y, z, w);
            ar.inner3_partly_reduced(inner, std::array<Value, 3>{x, z, x}, std::array<Value, 3>{z, x, z});
            ar.add_below_2m(sum, w);
        } else {
            ar.mul(square, x, z);
            ar.mul(cube, square, x);
            cross_term_of_running(ar, cross, cube, y, z, w);
            ar.zero(inner);
            ar.add_inner3(inner, std::array<Value, 3>{x, z, x}, std::array<Value, 3>{z, x, z});
            ar.add(sum, w);
        }
        Ar::store(out.square[i], square);
        Ar::store(out.cube[i], cube);
        Ar::store(out.cross[i], cross);
        Ar::store(out.inner[i], inner);
        Ar::store(out.sum[i], sum);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto at = [&](std::size_t k) { return Ar::load(out.cross[(i + k) % n]); };
        Value exterior;
        if constexpr (PartlyReducing<Ar>)
            ar.cross_term_below_2m(exterior, at(0), at(1), at(2), at(3));
        else
            ar.cross_term(exterior, at(0), at(1), at(2), at(3));
        Ar::store(out.exterior[i], exterior);
    }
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
void running_sums_avx2(const Lanes& lanes, std::span<LaneWord> acc, LaneEntries a, LaneEntries b);
void running_cross_terms_avx2(const Lanes& lanes, std::span<LaneWord> out, LaneEntries a, LaneEntries b,
                              LaneEntries c, LaneEntries d);
void partly_reduced_chain_avx2(const Lanes& lanes, PartlyReducedChain& out, LaneEntries a, LaneEntries b,
                               LaneEntries c, LaneEntries d);
NumeratorLanes septet_avx2(const Lanes& lanes, const SeptetLaneInputs& in);
void dirichlet_avx512(const Lanes& lanes, LaneEntries v, std::uint64_t q, std::span<LaneWord> w);
void dirichlet_over_span_avx512(const Lanes& lanes, LaneEntries v, std::uint64_t q, const LaneWord& span_inverse,
                                std::span<LaneWord> w);
void scaled_avx512(const Lanes& lanes, LaneEntries v, const LaneWord& factor, std::span<LaneWord> out);
void inverses_avx512(const Lanes& lanes, LaneEntries v, std::span<LaneWord> out);
void running_sums_avx512(const Lanes& lanes, std::span<LaneWord> acc, LaneEntries a, LaneEntries b);
void running_cross_terms_avx512(const Lanes& lanes, std::span<LaneWord> out, LaneEntries a, LaneEntries b,
                                LaneEntries c, LaneEntries d);
void partly_reduced_chain_avx512(const Lanes& lanes, PartlyReducedChain& out, LaneEntries a, LaneEntries b,
                                 LaneEntries c, LaneEntries d);
NumeratorLanes septet_avx512(const Lanes& lanes, const SeptetLaneInputs& in);

} // namespace plaintally

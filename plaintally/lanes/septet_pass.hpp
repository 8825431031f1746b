#pragma once
// The septet's kernels on residues in one walk down the positions, blocked so
// that a block's columns are read from L1 by both halves of the step, with
// products summed lazily wherever a sum is not read again at once.
//
// The exact pair and triple sums (sums.hpp) run forward with prefix sums.
// Here everything runs from the last position down, as the suffix walk
// does, and the pair and triple sums are regrouped around a single position:
//
// Pair sums of y = (R4, R3, R2) with weights w and d:
//   sum_{q<p} w_p det(d, y_q, y_p) = d . sum_q cross(y_q, P1_q),
//   sum_{q<p} (p-q) w_p det(d, y_q, y_p) = d . sum_q cross(y_q, P2_q),
// with the suffix sums P1_q = sum_{p>q} w_p y_p and
// P2_q = sum_{p>q} (p-q) w_p y_p. Going down, P1_(q-1) = P1_q + w_q y_q and
// P2_(q-1) = P2_q + P1_(q-1): additions only. The cross products are
// degree two in residues and only summed, so they add up unreduced.
//
// Triple sums of x = (R3, R2, R1) with weights w (six times their values):
//   sum_{r<q<p} (w_p w_q^3 - w_p^3 w_q) det(x_r, x_q, x_p)
//     = sum_q det(A_q, x_q, Z_q),  Z_q = w_q^3 W1_q - w_q W3_q,
// by linearity in the first and last rows, with the prefix sum
// A_q = sum_{r<q} x_r and the suffix sums W1_q = sum_{p>q} w_p x_p,
// W3_q = sum_{p>q} w_p^3 x_p; the second sum has (q-r) x_r in the first row,
// that is C_q = sum_{r<q} (q-r) x_r in place of A_q. det(A, x, Z) =
// A . cross(x, Z), so one cross product serves both sums. Going down,
// A_q = A_(q+1) - x_q and C_q = C_(q+1) - A_(q+1), from the totals
// A_L = sum_r x_r and C_L = sum_r (L-r) x_r of a first pass of additions.
//
// The weighted suffix-determinant sum and the lower Gram matrix are those of
// suffix_walk (kernels.hpp), which already runs downward; the five other
// inner products of the upper Gram matrix are summed lazily beside it.
#include "plaintally/kernels.hpp"
#include "plaintally/lanes/lanes.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace plaintally {

// What one septet reads, as triples of columns.
template <LaneArithmetic Ar> struct SeptetColumns {
    TripleOf<Ar> lower, upper, ahead, weights; // (R2, R1, R0), (R3, R2, R1), (R4, R3, R2), (w, Bw, B2w)
    Entries<Ar> w, B2ones;
    std::span<const typename Ar::Pivot> pivot_inverses;
};

// Lazy sums are settled after this many positions. With moduli below 2^30 a
// position adds at most 3 (2^30)^2 to a slot (an inner product of 3-arrays;
// a cross term adds under 2 (2^30)^2), so five positions would still fit.
// In partly reducing lanes (m < 2^29 + 2^26, m^2 < 2^58.34) an inner
// product with a partly reduced factor adds under 3 1.654 m^2 < 5 m^2 and a
// cross term reading sums below 2m under 4 m^2: four positions stay below
// 20 m^2 < 2^62.7.
inline constexpr std::size_t settle_period = 4;
static_assert(settle_period * 3 < std::size_t{1} << 4, "lazy sums of 3 products below 2^60 overflow 2^64");
static_assert(settle_period * 5 * (lane_modulus_limit * lane_modulus_limit / 64) < (std::uint64_t{1} << 58),
              "lazy sums of partly reduced products overflow 2^64");
// Positions a block holds: its ten distinct columns (R0 .. R4, w, Bw, B2w,
// B2ones, the pivots) take 32 bytes a position, 5 KiB a block.
inline constexpr std::size_t septet_block = 16;

// The suffix walk with the upper Gram matrix's own five inner products.
template <LaneArithmetic Ar> struct WalkState {
    using Value = typename Ar::Value;
    std::array<typename Ar::Array3, 3> N; // N[s][r] = sum over the suffix of lower_r weights_s
    Value weighted, weighted_wide;
    Value k, one; // Montgomery forms of p + 1 and 1
    // R3.w, R3.Bw, R3.B2ones, R2.B2ones, R1.B2ones
    std::array<Value, 5> gram, gram_wide;
};

// The pair and triple sums' running sums.
template <LaneArithmetic Ar> struct SumsState {
    using Value = typename Ar::Value;
    using Array = typename Ar::Array3;
    Array A, C, W1, W3, P1, P2;
    Array pair_wide[2], pair[2];
    Value triple_wide[2], triple[2];
};

template <LaneArithmetic Ar>
[[gnu::noinline, gnu::flatten]] void walk_block(const Ar& ar, const SeptetColumns<Ar>& in, WalkState<Ar>& s,
                                                std::size_t lo, std::size_t hi) {
    WalkScratch<Ar> scratch;
    typename Ar::Value Q;
    for (std::size_t p = hi; p > lo;) {
        const std::size_t stop = p - std::min(settle_period, p - lo);
        while (p > stop) {
            --p;
            const auto a = triple_at<Ar>(in.lower, p);
            const auto b = triple_at<Ar>(in.weights, p);
            suffix_walk_step(ar, s.N, a, b, in.pivot_inverses[p], Q, scratch);
            ar.addmul_wide(s.weighted_wide, Q, s.k);
            ar.sub(s.k, s.one);
            const auto x3 = Ar::load(in.upper[0][p]);
            const auto ones = Ar::load(in.B2ones[p]);
            ar.addmul_wide(s.gram_wide[0], x3, b[0]);
            ar.addmul_wide(s.gram_wide[1], x3, b[1]);
            ar.addmul_wide(s.gram_wide[2], x3, ones);
            ar.addmul_wide(s.gram_wide[3], a[0], ones);
            ar.addmul_wide(s.gram_wide[4], a[1], ones);
        }
        ar.settle(s.weighted, s.weighted_wide);
        for (int i = 0; i < 5; ++i)
            ar.settle(s.gram[i], s.gram_wide[i]);
    }
}

template <LaneArithmetic Ar>
[[gnu::noinline, gnu::flatten]] void sums_block(const Ar& ar, const SeptetColumns<Ar>& in, SumsState<Ar>& s,
                                                std::size_t lo, std::size_t hi) {
    using Array = typename Ar::Array3;
    Array Z, Y, u;
    typename Ar::Value square, cube;
    for (std::size_t q = hi; q > lo;) {
        const std::size_t stop = q - std::min(settle_period, q - lo);
        while (q > stop) {
            --q;
            const auto wq = Ar::load(in.w[q]);
            const auto x = triple_at<Ar>(in.upper, q);
            const auto y = triple_at<Ar>(in.ahead, q);
            // Pairs: cross(y_q, P1_q) and cross(y_q, P2_q), then P1, P2 move
            // down. Partly reducing lanes keep P1 and P2 below 2m, adding
            // the partly reduced w_q y_q.
            for (int i = 0; i < 3; ++i) {
                const int j = (i + 1) % 3, k = (i + 2) % 3;
                if constexpr (PartlyReducing<Ar>) {
                    ar.cross_wide_below_2m(s.pair_wide[0][i], y[j], s.P1[k], y[k], s.P1[j]);
                    ar.cross_wide_below_2m(s.pair_wide[1][i], y[j], s.P2[k], y[k], s.P2[j]);
                } else {
                    ar.cross_wide(s.pair_wide[0][i], y[j], s.P1[k], y[k], s.P1[j]);
                    ar.cross_wide(s.pair_wide[1][i], y[j], s.P2[k], y[k], s.P2[j]);
                }
            }
            for (int i = 0; i < 3; ++i) {
                if constexpr (PartlyReducing<Ar>) {
                    ar.mul_partly_reduced(u[i], wq, y[i]);
                    ar.add_below_2m(s.P1[i], u[i]);
                    ar.add_below_2m(s.P2[i], s.P1[i]);
                } else {
                    ar.mul(u[i], wq, y[i]);
                    ar.add(s.P1[i], u[i]);
                    ar.add(s.P2[i], s.P1[i]);
                }
            }
            // Triples: C_q = C_(q+1) - A_(q+1), A_q = A_(q+1) - x_q.
            for (int i = 0; i < 3; ++i) {
                ar.sub(s.C[i], s.A[i]);
                ar.sub(s.A[i], x[i]);
            }
            if constexpr (PartlyReducing<Ar>) {
                // w_q^2, w_q^3 below 1.141 m and 1.161 m, Z and Y = x cross Z
                // below 1.654 m (lanes.hpp): each goes on into products only
                // (W3 takes in w_q^3 x_q, below 1.161 m^2, as a product).
                ar.mul_partly_reduced(square, wq, wq);
                ar.mul_partly_reduced(cube, square, wq);
                for (int i = 0; i < 3; ++i)
                    ar.cross_term_partly_reduced(Z[i], cube, s.W1[i], wq, s.W3[i]);
                exterior_by(Y, x, Z, [&](auto&... v) { ar.cross_term_partly_reduced(v...); });
            } else {
                ar.mul(square, wq, wq);
                ar.mul(cube, square, wq);
                for (int i = 0; i < 3; ++i)
                    cross_term_of_running(ar, Z[i], cube, s.W1[i], wq, s.W3[i]);
                exterior_into(ar, Y, x, Z);
            }
            ar.inner3_wide(s.triple_wide[0], s.A, Y);
            ar.inner3_wide(s.triple_wide[1], s.C, Y);
            for (int i = 0; i < 3; ++i) {
                add_to_running(ar, s.W1[i], wq, x[i]);
                add_to_running(ar, s.W3[i], cube, x[i]);
            }
        }
        for (int t = 0; t < 2; ++t) {
            ar.settle(s.triple[t], s.triple_wide[t]);
            for (int i = 0; i < 3; ++i)
                ar.settle(s.pair[t][i], s.pair_wide[t][i]);
        }
    }
}

// The sums of the septet, as septet_in_lanes reads them.
template <LaneArithmetic Ar> struct SeptetSums {
    typename Ar::Value weighted;                // minimum_weighted(lower, weights)
    std::array<typename Ar::Array3, 3> lower;   // N[s][r] = inner(lower_r, weights_s)
    std::array<typename Ar::Value, 5> gram;     // R3.w, R3.Bw, R3.B2ones, R2.B2ones, R1.B2ones
    std::array<typename Ar::Value, 2> triples;  // ordered_triple_sums(upper, w)
    std::array<typename Ar::Array3, 2> pairs;   // the pair sums' cross sums before d meets them
};

template <LaneArithmetic Ar> SeptetSums<Ar> septet_sums(const Ar& ar, const SeptetColumns<Ar>& in) {
    const std::size_t L = in.w.size();
    WalkState<Ar> walk;
    SumsState<Ar> sums;
    for (auto& row : walk.N)
        for (auto& v : row)
            ar.zero(v);
    ar.zero(walk.weighted);
    ar.zero(walk.weighted_wide);
    for (int i = 0; i < 5; ++i) {
        ar.zero(walk.gram[i]);
        ar.zero(walk.gram_wide[i]);
    }
    walk.k = ar.word(L);
    walk.one = ar.word(1);
    for (auto* a : {&sums.A, &sums.C, &sums.W1, &sums.W3, &sums.P1, &sums.P2, &sums.pair_wide[0],
                    &sums.pair_wide[1], &sums.pair[0], &sums.pair[1]})
        for (auto& v : *a)
            ar.zero(v);
    for (int t = 0; t < 2; ++t) {
        ar.zero(sums.triple_wide[t]);
        ar.zero(sums.triple[t]);
    }
    // The totals A_L and C_L: after position q, A holds sum_{r<=q} x_r and
    // C the sum of those prefix sums, which counts x_r L - r times in the end.
    for (std::size_t q = 0; q < L; ++q) {
        const auto x = triple_at<Ar>(in.upper, q);
        for (int i = 0; i < 3; ++i) {
            ar.add(sums.A[i], x[i]);
            ar.add(sums.C[i], sums.A[i]);
        }
    }
    for (std::size_t hi = L; hi > 0;) {
        const std::size_t lo = hi - std::min(septet_block, hi);
        walk_block(ar, in, walk, lo, hi);
        sums_block(ar, in, sums, lo, hi);
        hi = lo;
    }
    for (auto& row : walk.N)
        for (auto& v : row)
            settle_running(ar, v);
    return {walk.weighted, walk.N, walk.gram, {sums.triple[0], sums.triple[1]}, {sums.pair[0], sums.pair[1]}};
}

} // namespace plaintally

#pragma once
// The septet's two walks over the positions in residues, with every sum that
// is only added up kept unreduced for a few positions (the rings' wide sums):
// the suffix run of the lower window, which also takes the upper window's
// own inner products, and the triple run of the next upper window. They give
// what suffix_run, five dot passes and triple_run (kernels.hpp, sums.hpp)
// give, which stay the exact reference.
#include "stagetally/kernels.hpp"
#include "stagetally/sums.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace stagetally {

// A number system whose products can be summed unreduced (residue rings).
template <class Ring>
concept WideSums = NumberSystem<Ring> && requires(const Ring& ring, typename Ring::Value& wide,
                                                  const typename Ring::Value& a, const typename Ring::Array3& x) {
    ring.addmul_wide(wide, a, a);
    ring.diff_wide(wide, a, a, a, a);
    ring.dot_wide(wide, x, x);
    ring.settle(wide, wide);
};

// Rings whose products may skip redc's last subtraction where the value only
// goes on into products that reduce again. In the triple run, with primes
// p < 2^30 (rho = p / 2^32 < 1/4; a redc of t comes out below p + t / 2^32):
// w_p^2 below (1 + rho) p < 1.25 p, w_p^3 below (1 + 1.25 rho) p < 1.313 p,
// and each component of R = cross(A, x_p) or cross(T, x_p) (two products of
// residues) below (1 + 2 rho) p = 1.5 p. What reads them: U += w_p R has
// t < 1.5 p^2 and V += w_p^3 R has t < 1.97 p^2, both below p 2^32, so their
// redc (with its subtraction, below (1 + 1.97 rho) p < 2p before it) gives
// reduced running sums; the triple sums add w_p dot(x_p, V) + w_p^3 (p -
// dot(x_p, U)), below 2.32 p^2 < 2^61 a position (wide_run below).
template <class Ring>
concept PartlyReducedProducts = requires(const Ring& ring, typename Ring::Value& out, const typename Ring::Value& a) {
    ring.mul_partly_reduced(out, a, a);
    ring.diff_of_products_partly_reduced(out, a, a, a, a);
};

// Wide sums are settled every this many positions. A position adds at most
// one dot product of 3-arrays (below 3 2^60) or one difference term (below
// 2^61, or 2.32 2^60 with a partly reduced w^3) to a sum, so four positions
// stay below 2^64.
inline constexpr std::size_t wide_run = 4;
static_assert(wide_run * 3 < 16, "four sums of three products below 2^60 each must stay below 2^64");

// The suffix run of suffix_run(lower, images) and the five inner products of
// the upper window's matrix with the mixed images that the run's matrix
// does not hold: S3 against r, B r and B^2 1, S2 and S1 against B^2 1.
template <NumberSystem Ring> struct LowerRun {
    SuffixRun<Ring> run;
    std::array<typename Ring::Value, 5> dots; // S3.r, S3.Br, S3.B2ones, S2.B2ones, S1.B2ones
};

// lower = (S2, S1, S0), images = (r, B r, B^2 r), upper_top = S3. The
// weighted sum adds dot(M0, cross(M1, M2)) each position and is read only at
// the end, so it is summed wide, as are the five inner products.
template <WideSums Ring>
LowerRun<Ring> lower_run_with_dots(const Ring& ring, const TripleOf<Ring>& lower, const TripleOf<Ring>& images,
                                   VectorOf<Ring> upper_top, VectorOf<Ring> B2ones) {
    using Value = typename Ring::Value;
    LowerRun<Ring> out;
    auto& M = out.run.matrix;
    for (auto& row : M)
        for (auto& x : row)
            ring.zero(x);
    Value& result = out.run.weighted_min;
    ring.zero(result);
    Value result_wide;
    ring.zero(result_wide);
    std::array<Value, 5> dots_wide;
    for (int i = 0; i < 5; ++i) {
        ring.zero(out.dots[i]);
        ring.zero(dots_wide[i]);
    }
    typename Ring::Array3 C;
    for (std::size_t p = lower[0].size(); p > 0;) {
        const std::size_t stop = p - std::min(wide_run, p);
        while (p > stop) {
            --p;
            const auto a = column<Ring>(lower, p);
            const auto b = column<Ring>(images, p);
            suffix_step(ring, M, C, a, b);
            ring.dot_wide(result_wide, M[0], C);
            const auto top = Ring::load(upper_top[p]);
            const auto ones = Ring::load(B2ones[p]);
            ring.addmul_wide(dots_wide[0], top, b[0]);
            ring.addmul_wide(dots_wide[1], top, b[1]);
            ring.addmul_wide(dots_wide[2], top, ones);
            ring.addmul_wide(dots_wide[3], a[0], ones);
            ring.addmul_wide(dots_wide[4], a[1], ones);
        }
        ring.settle(result, result_wide);
        for (int i = 0; i < 5; ++i)
            ring.settle(out.dots[i], dots_wide[i]);
    }
    return out;
}

// triple_run on residues. The same prefix sums, two of them kept by
// additions alone: A = sum_{r<p} x_r, and T = sum_{r<p} (p-r) x_r, which
// grows to T + A (A already holding x_p) when position p joins, since every
// earlier position's distance grows by one and x_p enters at distance one.
// The triple sums add w_p dot(x_p, V_t) - w_p^3 dot(x_p, U_t) each position
// and are read only at the end, so they are summed wide.
template <WideSums Ring> TripleRun<Ring> triple_run_wide(const Ring& ring, const TripleOf<Ring>& X, VectorOf<Ring> w) {
    using Array = typename Ring::Array3;
    using Value = typename Ring::Value;
    TripleRun<Ring> run;
    Array A, T;
    std::array<Array, 2> R, V;
    auto& U = run.running;
    for (Array* a : {&A, &T, &U[0], &U[1], &V[0], &V[1]})
        for (auto& x : *a)
            ring.zero(x);
    std::array<Value, 2> sums_wide;
    ring.zero(run.first);
    ring.zero(run.second);
    ring.zero(sums_wide[0]);
    ring.zero(sums_wide[1]);
    Value square, cube, on_V, on_U;
    for (std::size_t p = 0; p < w.size();) {
        const std::size_t stop = p + std::min(wide_run, w.size() - p);
        for (; p < stop; ++p) {
            const auto v = column<Ring>(X, p);
            const auto wp = Ring::load(w[p]);
            if constexpr (PartlyReducedProducts<Ring>) {
                ring.mul_partly_reduced(square, wp, wp);
                ring.mul_partly_reduced(cube, square, wp);
                for (int i = 0; i < 3; ++i) {
                    const int j = (i + 1) % 3, k = (i + 2) % 3;
                    ring.diff_of_products_partly_reduced(R[0][i], A[j], v[k], A[k], v[j]);
                    ring.diff_of_products_partly_reduced(R[1][i], T[j], v[k], T[k], v[j]);
                }
            } else {
                ring.mul(square, wp, wp);
                ring.mul(cube, square, wp);
                cross_into(ring, R[0], A, v);
                cross_into(ring, R[1], T, v);
            }
            for (int c = 0; c < 3; ++c) {
                ring.add(A[c], v[c]);
                ring.add(T[c], A[c]);
            }
            for (int t = 0; t < 2; ++t) {
                ring.set_dot(on_V, v, V[t]);
                ring.set_dot(on_U, v, U[t]);
                ring.diff_wide(sums_wide[t], wp, on_V, cube, on_U);
                for (int j = 0; j < 3; ++j) {
                    ring.addmul(U[t][j], wp, R[t][j]);
                    ring.addmul(V[t][j], cube, R[t][j]);
                }
            }
        }
        ring.settle(run.first, sums_wide[0]);
        ring.settle(run.second, sums_wide[1]);
    }
    return run;
}

} // namespace stagetally

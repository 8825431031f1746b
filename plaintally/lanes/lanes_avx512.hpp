/*
 * Implements modular arithmetic on eight moduli at once, one per 64-bit slot, using Montgomery
 * reduction: each reduced product carries a factor 2^-32. Values enter through load, stay below
 * their modulus between operations and leave through store. The strict operations reduce at once.
 * The wide ones add raw products in a separate accumulator that settle later folds into a residue,
 * so the caller must settle before the 64-bit slots can overflow. The modulus, its helper
 * constants and the reductions are shared by all of these.
 */
#pragma once
// The lanes of lanes.hpp in one AVX-512 register: eight 64-bit slots, each a
// residue below 2^30, so that one vpmuludq forms all eight products. Same
// arithmetic, step for step. Only the AVX-512 compilation of loops_copy.cpp
// includes it.
#include "plaintally/lanes/lanes.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <span>

namespace plaintally {

struct Zmm {
    __m512i x;
};

struct LanesAvx512 {
    using Stored = LaneWord;
    using Value = Zmm;
    using Word = Zmm;
    using Array3 = std::array<Zmm, 3>;
    using Pivot = LaneWord;

    __m512i modulus, minus_inverse, square;

    explicit LanesAvx512(const Lanes& lanes)
        : modulus(_mm512_loadu_si512(lanes.modulus)), minus_inverse(_mm512_loadu_si512(lanes.minus_inverse)),
          square(_mm512_loadu_si512(lanes.square)) {}

    // The high halves of the slots stay zero: 32-bit minimum and difference
    // then act as the conditional subtraction.
    __m512i reduce(__m512i t) const {
        // vpmuludq reads only the low half of a slot, so s uses t mod 2^32, and its own high half
        // is ignored in the next product. Adding s times the modulus clears the low 32 bits, which
        // makes the shift exact. For t below 2^32 times the modulus, u is below twice the modulus
        // and one subtraction is enough.
        const __m512i s = _mm512_mul_epu32(t, minus_inverse);
        const __m512i u = _mm512_srli_epi64(_mm512_add_epi64(t, _mm512_mul_epu32(s, modulus)), 32);
        // With modulus 7, u = 9 gives min(9, 2) = 2, while u = 5 gives 5 - 7, which wraps to 2^32
        // - 2, so 5 is kept.
        return _mm512_min_epu32(u, _mm512_sub_epi32(u, modulus));
    }
    // As Lanes::reduce_wide: h + reduce(g) for t = h 2^32 + g.
    __m512i reduce_wide(__m512i t) const {
        __m512i h = _mm512_srli_epi64(t, 32);
        // Takes off 4, 2 and 1 times the modulus where they fit, which brings any h below 8 times
        // the modulus under it. With modulus 7, h = 45 goes to 17, then 3, and stays 3. Sixteen
        // products of residues keep h below 4 times the modulus, and 4 times a modulus below 2^30
        // still fits 32 bits.
        for (int s = 2; s >= 0; --s)
            h = _mm512_min_epu32(h, _mm512_sub_epi32(h, _mm512_slli_epi32(modulus, s)));
        return plus(reduce(_mm512_and_si512(t, _mm512_set1_epi64(0xFFFFFFFF))), h);
    }
    __m512i plus(__m512i a, __m512i b) const {
        const __m512i s = _mm512_add_epi32(a, b);
        return _mm512_min_epu32(s, _mm512_sub_epi32(s, modulus));
    }
    __m512i minus(__m512i a, __m512i b) const {
        // A negative difference wraps to a large number, and adding the modulus wraps it back.
        // With modulus 7, 2 - 5 becomes 2^32 - 3, then 4, and the minimum picks 4. Both inputs
        // must already be below the modulus.
        const __m512i d = _mm512_sub_epi32(a, b);
        return _mm512_min_epu32(d, _mm512_add_epi32(d, modulus));
    }
    static __m512i times(__m512i a, __m512i b) { return _mm512_mul_epu32(a, b); }

    static Zmm load(const LaneWord& w) {
        return {_mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.r)))};
    }
    static void store(LaneWord& out, const Zmm& v) {
        // Narrowing drops only the high halves, which are zero for a residue, so v must be reduced
        // and not a wide sum.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.r), _mm512_cvtepi64_epi32(v.x));
    }
    // The result is k * square * 2^-32. Only the low 32 bits of k reach the product, so k must be
    // below 2^32.
    Zmm word(std::uint64_t k) const { return {reduce(times(_mm512_set1_epi64(static_cast<long long>(k)), square))}; }
    // Reducing without a second factor divides by 2^32, which takes the value out of Montgomery
    // form.
    Zmm from_lanes(const Zmm& v) const { return {reduce(v.x)}; }

    static void zero(Zmm& v) { v.x = _mm512_setzero_si512(); }
    void add(Zmm& acc, const Zmm& a) const { acc.x = plus(acc.x, a.x); }
    void sub(Zmm& acc, const Zmm& a) const { acc.x = minus(acc.x, a.x); }
    // The result is assigned after both factors are read, so out may be a or b, as inverses_into
    // relies on.
    void mul(Zmm& out, const Zmm& a, const Zmm& b) const { out.x = reduce(times(a.x, b.x)); }
    void addmul(Zmm& acc, const Zmm& a, const Zmm& b) const { acc.x = plus(acc.x, reduce(times(a.x, b.x))); }
    void submul(Zmm& acc, const Zmm& a, const Zmm& b) const { acc.x = minus(acc.x, reduce(times(a.x, b.x))); }
    void addmul_word(Zmm& acc, const Zmm& a, const Zmm& k) const { addmul(acc, a, k); }
    void submul_word(Zmm& acc, const Zmm& a, const Zmm& k) const { submul(acc, a, k); }
    void scaled_minus(Zmm& out, const Zmm& a, const Zmm& k, const Zmm& b) const {
        out.x = minus(reduce(times(a.x, k.x)), b.x);
    }
    void cross_term(Zmm& out, const Zmm& a, const Zmm& b, const Zmm& c, const Zmm& d) const {
        // Forms ab - cd with one reduction by adding c (modulus - d), which keeps the sum
        // nonnegative. With modulus 7, ab = 6, c = 2 and d = 3 give 6 + 2 * 4 = 14, which is 0.
        // The sum stays below 2^61.
        out.x = reduce(_mm512_add_epi64(times(a.x, b.x), times(c.x, _mm512_sub_epi32(modulus, d.x))));
    }
    template <class A, class B> void add_inner3(Zmm& acc, const A& a, const B& b) const {
        // Three products stay below 2^32 times the modulus, so a single plain reduction covers
        // them.
        const __m512i t = _mm512_add_epi64(_mm512_add_epi64(times(get(a[0]), get(b[0])), times(get(a[1]), get(b[1]))),
                                           times(get(a[2]), get(b[2])));
        acc.x = plus(acc.x, reduce(t));
    }
    // As the lazy forms of Lanes (addmul_wide ... settle).
    static void addmul_wide(Zmm& wide, const Zmm& a, const Zmm& b) {
        wide.x = _mm512_add_epi64(wide.x, times(a.x, b.x));
    }
    // Counts as two products towards the sixteen a wide accumulator can hold; inner3_wide counts
    // as three.
    void cross_wide(Zmm& wide, const Zmm& a, const Zmm& b, const Zmm& c, const Zmm& d) const {
        wide.x = _mm512_add_epi64(wide.x, _mm512_add_epi64(times(a.x, b.x), times(c.x, _mm512_sub_epi32(modulus, d.x))));
    }
    template <class A, class B> static void inner3_wide(Zmm& wide, const A& a, const B& b) {
        wide.x = _mm512_add_epi64(
            wide.x, _mm512_add_epi64(_mm512_add_epi64(times(get(a[0]), get(b[0])), times(get(a[1]), get(b[1]))),
                                     times(get(a[2]), get(b[2]))));
    }
    void settle(Zmm& out, Zmm& wide) const {
        out.x = plus(out.x, reduce_wide(wide.x));
        // Clearing wide starts a new run, so the same accumulator can be used again without adding
        // its old products twice.
        wide.x = _mm512_setzero_si512();
    }
    // True only when all eight lanes are zero. Comparing with 0 is enough because residues are
    // fully reduced, so the modulus itself never stands for zero.
    static bool is_zero(const Zmm& v) { return _mm512_test_epi64_mask(v.x, v.x) == 0; }
    static void check_pivot(const LaneWord&) {}
    void divide_by_pivot(Zmm& out, const Zmm& D, const LaneWord& inverse) const { mul(out, D, load(inverse)); }

    // Products below 2^60 add up sixteen at a time in the 64-bit slots; each
    // run's sum t is worth t 2^-32 = reduce_wide(t).
    void inner_lazily(Zmm& out, std::span<const LaneWord> a, std::span<const LaneWord> b) const {
        out.x = _mm512_setzero_si512();
        // Forty entries make runs of 16, 16 and 8. The length comes from a alone, so b must be at
        // least as long; an empty a gives zero.
        for (std::size_t i = 0; i < a.size(); i += 16) {
            const std::size_t stop = std::min(a.size(), i + 16);
            __m512i t = _mm512_setzero_si512();
            for (std::size_t j = i; j < stop; ++j)
                t = _mm512_add_epi64(t, times(load(a[j]).x, load(b[j]).x));
            out.x = plus(out.x, reduce_wide(t));
        }
    }

    // As Lanes::countdown_sum.
    void countdown_sum(Zmm& out, std::span<const LaneWord> v, std::uint64_t top) const {
        const std::size_t run = countdown_run(top);
        const __m512i one = _mm512_set1_epi64(1);
        __m512i acc = _mm512_setzero_si512(), count = _mm512_set1_epi64(static_cast<long long>(top));
        for (std::size_t i = 0; i < v.size();) {
            // Taking the minimum with what is left keeps a large run from overflowing i + run.
            const std::size_t stop = i + std::min(run, v.size() - i);
            __m512i t = _mm512_setzero_si512();
            for (; i < stop; ++i) {
                // Entry i is weighted by top - i: three entries with top = 5 give 5 v[0] + 4 v[1]
                // + 3 v[2]. The count is not reduced and only its low 32 bits are multiplied, so
                // top must be below 2^32.
                t = _mm512_add_epi64(t, times(load(v[i]).x, count));
                count = _mm512_sub_epi64(count, one);
            }
            acc = plus(acc, reduce_wide(t));
        }
        // The counts are plain integers, so acc is the sum times 2^-32; this step multiplies it by
        // square and by another 2^-32.
        out.x = reduce(times(acc, square));
    }

  private:
    static __m512i get(const Zmm& v) { return v.x; }
};

static_assert(LaneArithmetic<LanesAvx512>);

} // namespace plaintally

/*
 * Montgomery arithmetic on eight residues at a time: stored entries are widened on load, worked on
 * as register pairs and packed again on store. The constants are copied from a Lanes, so all its
 * moduli must be set before the constructor runs. Products pass through times and then one of
 * three reductions: reduce gives a residue below m, reduce_partly leaves it below 2m for further
 * products, and reduce_wide accepts any 64-bit sum. Values are corrected in 32-bit steps while
 * products and wide sums fill the whole slot, so a wide sum has to go through settle before it can
 * serve as a factor.
 */
#pragma once
// The lanes of lanes.hpp in two AVX2 registers of four 64-bit slots each,
// every slot below 2^31 (a residue, or a partly reduced value below 2m).
// Same arithmetic, step for step. Only the AVX2 compilation of
// loops_copy.cpp includes it.
#include "plaintally/lanes/lanes.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <span>

namespace plaintally {

// x[0] carries lanes 0 to 3 and x[1] lanes 4 to 7. For a value, as opposed to a wide sum, the
// upper 32 bits of each slot are zero.
struct Ymm2 {
    __m256i x[2];
};

struct LanesAvx2 {
    using Stored = LaneWord;
    using Value = Ymm2;
    using Word = Ymm2;
    using Array3 = std::array<Ymm2, 3>;
    using Pivot = LaneWord;

    // Indexed by register half, like Ymm2::x. Each constant fits the low 32 bits of its slot, 2m
    // included, so it can enter both 32-bit subtractions and 32 x 32 products.
    __m256i modulus[2], minus_inverse[2], square[2], twice_modulus[2];

    // Unaligned loads, since the arrays of Lanes promise only the alignment of a 64-bit integer.
    explicit LanesAvx2(const Lanes& lanes) {
        for (int h = 0; h < 2; ++h) {
            modulus[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.modulus + 4 * h));
            minus_inverse[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.minus_inverse + 4 * h));
            square[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.square + 4 * h));
            twice_modulus[h] = _mm256_add_epi64(modulus[h], modulus[h]);
        }
    }

    __m256i reduce(__m256i t, int h) const {
        const __m256i u = reduce_partly(t, h);
        // A conditional subtraction without a branch: if u < m, u - m wraps to a huge unsigned
        // number and the minimum keeps u. With m = 7, u = 9 gives min(9, 2) = 2, and u = 5 gives
        // min(5, 2^32 - 2) = 5. The upper halves are zero on both sides and stay zero.
        return _mm256_min_epu32(u, _mm256_sub_epi32(u, modulus[h]));
    }
    __m256i reduce_partly(__m256i t, int h) const {
        // The multiply reads only the low half of each slot, which replaces both lo() masks of
        // Lanes: the high half of t is ignored here, and that of s in the next product.
        const __m256i s = _mm256_mul_epu32(t, minus_inverse[h]);
        return _mm256_srli_epi64(_mm256_add_epi64(t, _mm256_mul_epu32(s, modulus[h])), 32);
    }
    // a b + c (offset - d), unreduced, offset m or 2m (Lanes::cross_sum).
    static __m256i cross_sum(const Ymm2& a, const Ymm2& b, const Ymm2& c, const Ymm2& d, const __m256i& offset,
                             int h) {
        // d must not exceed the offset, or the 32-bit difference wraps and a wrong factor enters
        // the product.
        return _mm256_add_epi64(times(a.x[h], b.x[h]), times(c.x[h], _mm256_sub_epi32(offset, d.x[h])));
    }
    // Needs s below 4m, which fits 32 bits because m < 2^30.
    __m256i below_2m(__m256i s, int h) const { return _mm256_min_epu32(s, _mm256_sub_epi32(s, twice_modulus[h])); }
    // As Lanes::reduce_wide: h + reduce(g) for t = h 2^32 + g.
    __m256i reduce_wide(__m256i t, int half) const {
        // Since m > 2^29, h < 2^32 < 8m. Taking off 4m, 2m and m where they fit brings it below m:
        // 7.5m goes to 3.5m, 1.5m, 0.5m.
        __m256i h = _mm256_srli_epi64(t, 32);
        for (int s = 2; s >= 0; --s)
            h = _mm256_min_epu32(h, _mm256_sub_epi32(h, _mm256_slli_epi32(modulus[half], s)));
        // The mask is needed because reduce_partly adds its whole argument; without it the high
        // half would be counted a second time beside h.
        return plus(reduce(_mm256_and_si256(t, _mm256_set1_epi64x(0xFFFFFFFF)), half), h, half);
    }
    // Both inputs must be below m, so that one subtraction is enough.
    __m256i plus(__m256i a, __m256i b, int h) const {
        const __m256i s = _mm256_add_epi32(a, b);
        return _mm256_min_epu32(s, _mm256_sub_epi32(s, modulus[h]));
    }
    // For a < b the difference wraps and adding m wraps it back, giving the smaller number: 3 - 5
    // with m = 7 is 2^32 - 2, then 5. For a >= b, d is already the smaller one.
    __m256i minus(__m256i a, __m256i b, int h) const {
        const __m256i d = _mm256_sub_epi32(a, b);
        return _mm256_min_epu32(d, _mm256_add_epi32(d, modulus[h]));
    }
    static __m256i times(__m256i a, __m256i b) { return _mm256_mul_epu32(a, b); }

    static Ymm2 load(const LaneWord& w) {
        return {{_mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.r))),
                 _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.r + 4)))}};
    }
    static void store(LaneWord& out, const Ymm2& v) {
        // Gathers the low halves of the four slots into the lower 128 bits; the repeated indices
        // fill the upper half, which the cast drops.
        const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
        for (int h = 0; h < 2; ++h)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.r + 4 * h),
                             _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v.x[h], even)));
    }
    // k must be below 2^32, as the multiply would silently ignore higher bits.
    Ymm2 word(std::uint64_t k) const {
        const __m256i kk = _mm256_set1_epi64x(static_cast<long long>(k));
        return {{reduce(times(kk, square[0]), 0), reduce(times(kk, square[1]), 1)}};
    }
    Ymm2 from_lanes(const Ymm2& v) const { return {{reduce(v.x[0], 0), reduce(v.x[1], 1)}}; }

    static void zero(Ymm2& v) { v.x[0] = v.x[1] = _mm256_setzero_si256(); }
    void add(Ymm2& acc, const Ymm2& a) const {
        for (int h = 0; h < 2; ++h)
            acc.x[h] = plus(acc.x[h], a.x[h], h);
    }
    void sub(Ymm2& acc, const Ymm2& a) const {
        for (int h = 0; h < 2; ++h)
            acc.x[h] = minus(acc.x[h], a.x[h], h);
    }
    void mul(Ymm2& out, const Ymm2& a, const Ymm2& b) const {
        for (int h = 0; h < 2; ++h)
            out.x[h] = reduce(times(a.x[h], b.x[h]), h);
    }
    void addmul(Ymm2& acc, const Ymm2& a, const Ymm2& b) const {
        for (int h = 0; h < 2; ++h)
            acc.x[h] = plus(acc.x[h], reduce(times(a.x[h], b.x[h]), h), h);
    }
    void submul(Ymm2& acc, const Ymm2& a, const Ymm2& b) const {
        for (int h = 0; h < 2; ++h)
            acc.x[h] = minus(acc.x[h], reduce(times(a.x[h], b.x[h]), h), h);
    }
    void addmul_word(Ymm2& acc, const Ymm2& a, const Ymm2& k) const { addmul(acc, a, k); }
    void submul_word(Ymm2& acc, const Ymm2& a, const Ymm2& k) const { submul(acc, a, k); }
    // b has to be fully reduced, because minus corrects by a single m.
    void scaled_minus(Ymm2& out, const Ymm2& a, const Ymm2& k, const Ymm2& b) const {
        for (int h = 0; h < 2; ++h)
            out.x[h] = minus(reduce(times(a.x[h], k.x[h]), h), b.x[h], h);
    }
    void cross_term(Ymm2& out, const Ymm2& a, const Ymm2& b, const Ymm2& c, const Ymm2& d) const {
        for (int h = 0; h < 2; ++h)
            out.x[h] = reduce(cross_sum(a, b, c, d, modulus[h], h), h);
    }
    // The running sums below 2m of Lanes::addmul_below_2m, step for step.
    void addmul_below_2m(Ymm2& acc, const Ymm2& a, const Ymm2& b) const {
        for (int h = 0; h < 2; ++h)
            acc.x[h] = below_2m(_mm256_add_epi32(acc.x[h], reduce_partly(times(a.x[h], b.x[h]), h)), h);
    }
    // b and d may be below 2m, yet the result is a reduced residue.
    void cross_term_below_2m(Ymm2& out, const Ymm2& a, const Ymm2& b, const Ymm2& c, const Ymm2& d) const {
        for (int h = 0; h < 2; ++h)
            out.x[h] = reduce(cross_sum(a, b, c, d, twice_modulus[h], h), h);
    }
    // The partly reduced forms of Lanes, step for step.
    void mul_partly_reduced(Ymm2& out, const Ymm2& a, const Ymm2& b) const {
        for (int h = 0; h < 2; ++h)
            out.x[h] = reduce_partly(times(a.x[h], b.x[h]), h);
    }
    void cross_term_partly_reduced(Ymm2& out, const Ymm2& a, const Ymm2& b, const Ymm2& c, const Ymm2& d) const {
        for (int h = 0; h < 2; ++h)
            out.x[h] = reduce_partly(cross_sum(a, b, c, d, twice_modulus[h], h), h);
    }
    template <class A, class B> void inner3_partly_reduced(Ymm2& out, const A& a, const B& b) const {
        for (int h = 0; h < 2; ++h)
            out.x[h] = reduce_partly(
                _mm256_add_epi64(_mm256_add_epi64(times(get(a[0], h), get(b[0], h)), times(get(a[1], h), get(b[1], h))),
                                 times(get(a[2], h), get(b[2], h))),
                h);
    }
    void add_below_2m(Ymm2& acc, const Ymm2& a) const {
        for (int h = 0; h < 2; ++h)
            acc.x[h] = below_2m(_mm256_add_epi32(acc.x[h], a.x[h]), h);
    }
    void cross_wide_below_2m(Ymm2& wide, const Ymm2& a, const Ymm2& b, const Ymm2& c, const Ymm2& d) const {
        for (int h = 0; h < 2; ++h)
            wide.x[h] = _mm256_add_epi64(wide.x[h], cross_sum(a, b, c, d, twice_modulus[h], h));
    }
    // Brings a value below 2m to its one representative in [0, m).
    void canonical(Ymm2& v) const {
        for (int h = 0; h < 2; ++h)
            v.x[h] = _mm256_min_epu32(v.x[h], _mm256_sub_epi32(v.x[h], modulus[h]));
    }
    template <class A, class B> void add_inner3(Ymm2& acc, const A& a, const B& b) const {
        for (int h = 0; h < 2; ++h) {
            // Three products of residues stay below 3 m^2 < m 2^32, so their sum takes a single
            // reduction.
            const __m256i t =
                _mm256_add_epi64(_mm256_add_epi64(times(get(a[0], h), get(b[0], h)), times(get(a[1], h), get(b[1], h))),
                                 times(get(a[2], h), get(b[2], h)));
            acc.x[h] = plus(acc.x[h], reduce(t, h), h);
        }
    }
    // As the lazy forms of Lanes (addmul_wide ... settle).
    static void addmul_wide(Ymm2& wide, const Ymm2& a, const Ymm2& b) {
        for (int h = 0; h < 2; ++h)
            wide.x[h] = _mm256_add_epi64(wide.x[h], times(a.x[h], b.x[h]));
    }
    void cross_wide(Ymm2& wide, const Ymm2& a, const Ymm2& b, const Ymm2& c, const Ymm2& d) const {
        for (int h = 0; h < 2; ++h)
            wide.x[h] = _mm256_add_epi64(wide.x[h], cross_sum(a, b, c, d, modulus[h], h));
    }
    template <class A, class B> static void inner3_wide(Ymm2& wide, const A& a, const B& b) {
        for (int h = 0; h < 2; ++h)
            wide.x[h] = _mm256_add_epi64(
                wide.x[h],
                _mm256_add_epi64(_mm256_add_epi64(times(get(a[0], h), get(b[0], h)), times(get(a[1], h), get(b[1], h))),
                                 times(get(a[2], h), get(b[2], h))));
    }
    // out must be below m on entry and stays so. Clearing wide lets the caller start its next run
    // of products at once.
    void settle(Ymm2& out, Ymm2& wide) const {
        for (int h = 0; h < 2; ++h) {
            out.x[h] = plus(out.x[h], reduce_wide(wide.x[h], h), h);
            wide.x[h] = _mm256_setzero_si256();
        }
    }
    static bool is_zero(const Ymm2& v) {
        // This tests the bits, not the residue class: a partly reduced value equal to m is
        // congruent to zero but is not reported, so it needs canonical first.
        return _mm256_testz_si256(v.x[0], v.x[0]) && _mm256_testz_si256(v.x[1], v.x[1]);
    }
    static void check_pivot(const LaneWord&) {}
    void divide_by_pivot(Ymm2& out, const Ymm2& D, const LaneWord& inverse) const { mul(out, D, load(inverse)); }

    // As LanesAvx512::inner_lazily, on two registers.
    void inner_lazily(Ymm2& out, std::span<const LaneWord> a, std::span<const LaneWord> b) const {
        zero(out);
        // Sixteen products below 2^60 fit in 64 bits, so each block is summed unreduced and
        // reduced once; 40 entries take blocks of 16, 16 and 8. b must be at least as long as a,
        // and empty spans give zero.
        for (std::size_t i = 0; i < a.size(); i += 16) {
            const std::size_t stop = std::min(a.size(), i + 16);
            __m256i t[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
            for (std::size_t j = i; j < stop; ++j) {
                const Ymm2 x = load(a[j]), y = load(b[j]);
                for (int h = 0; h < 2; ++h)
                    t[h] = _mm256_add_epi64(t[h], times(x.x[h], y.x[h]));
            }
            for (int h = 0; h < 2; ++h)
                out.x[h] = plus(out.x[h], reduce_wide(t[h], h), h);
        }
    }

    // As Lanes::countdown_sum, on two registers.
    void countdown_sum(Ymm2& out, std::span<const LaneWord> v, std::uint64_t top) const {
        // For top < 2^32 the run is at least 4, so the outer loop always advances.
        const std::size_t run = countdown_run(top);
        const __m256i one = _mm256_set1_epi64x(1);
        __m256i acc[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        __m256i count = _mm256_set1_epi64x(static_cast<long long>(top));
        for (std::size_t i = 0; i < v.size();) {
            const std::size_t stop = i + std::min(run, v.size() - i);
            __m256i t[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
            for (; i < stop; ++i) {
                const Ymm2 x = load(v[i]);
                for (int h = 0; h < 2; ++h)
                    t[h] = _mm256_add_epi64(t[h], times(x.x[h], count));
                // The count carries on across runs, so entry i meets top - i: top = 5 weighs three
                // entries by 5, 4 and 3. When v has top + 1 entries the last weight is 0, and the
                // wrapped count after it is not used.
                count = _mm256_sub_epi64(count, one);
            }
            for (int h = 0; h < 2; ++h)
                acc[h] = plus(acc[h], reduce_wide(t[h], h), h);
        }
        // In powers of two, the runs left a factor of -32, square brings 64 and this reduction
        // -32, so the sum ends in the same form as the entries of v.
        for (int h = 0; h < 2; ++h)
            out.x[h] = reduce(times(acc[h], square[h]), h);
    }

  private:
    static __m256i get(const Ymm2& v, int h) { return v.x[h]; }
};

// Checks at compile time that the operations exist with fitting types; it says nothing about their
// values agreeing with Lanes.
static_assert(LaneArithmetic<LanesAvx2>);

} // namespace plaintally

/*
 * Runs the modular arithmetic of the eight lanes in one register, so there is no half index and
 * each operation is a single pass. Reduced values have zero upper halves and go through 32-bit
 * minimum, sum and difference; products and their sums take the full 64-bit slots. redc ends a
 * single product or a short sum, while fold ends the longer sums of settle and sum_of_products.
 * The intrinsics used need no AVX-512 extension beyond the foundation set, which a new operation
 * should keep in mind.
 */
#pragma once
// The residue lanes of ring.hpp with AVX-512 instructions: the eight
// lanes of a value are the eight 64-bit slots of one register, each holding a
// residue below 2^30. Arithmetic as in ResidueLanes and Avx2Lanes.
//
// Only the translation unit compiled for AVX-512 includes this header.
#include "stagetally/residue/ring.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <span>

namespace stagetally {

struct Avx512Values {
    __m512i v;
};

struct Avx512Lanes {
    using Stored = PackedResidues;
    using Value = Avx512Values;
    using Word = Avx512Values;
    using Array3 = std::array<Avx512Values, 3>;

    __m512i prime, neg_inverse, r_squared;

    // Each load reads 64 bytes, exactly one array of eight 64-bit lanes, so residue_lanes must
    // stay 8. The constants are copies and do not follow later changes to ring.
    explicit Avx512Lanes(const ResidueLanes& ring)
        : prime(_mm512_loadu_si512(ring.prime)), neg_inverse(_mm512_loadu_si512(ring.neg_inverse)),
          r_squared(_mm512_loadu_si512(ring.r_squared)) {}

    // t R^-1 mod p for t < p R (see Avx2Lanes::redc).
    __m512i redc(__m512i t) const {
        // For p = 3, neg_inverse is 1431655765. With t = 5, the low half of m is 2863311529, t + m
        // p is 8589934592 = 2 * 2^32, and u = 2, which is 5 R^-1 mod 3 because R = 1 mod 3.
        const __m512i m = _mm512_mul_epu32(t, neg_inverse);
        const __m512i u = _mm512_srli_epi64(_mm512_add_epi64(t, _mm512_mul_epu32(m, prime)), 32);
        // u is below 2p, so one subtraction suffices; if it wraps, the minimum discards it.
        return _mm512_min_epu32(u, _mm512_sub_epi32(u, prime));
    }
    __m512i add_mod(__m512i a, __m512i b) const {
        const __m512i s = _mm512_add_epi32(a, b);
        return _mm512_min_epu32(s, _mm512_sub_epi32(s, prime));
    }
    // Needs a and b below p. A negative difference wraps near 2^32, and adding p wraps it back
    // below p, which the minimum then selects.
    __m512i sub_mod(__m512i a, __m512i b) const {
        const __m512i d = _mm512_sub_epi32(a, b);
        return _mm512_min_epu32(d, _mm512_add_epi32(d, prime));
    }
    static __m512i product(__m512i a, __m512i b) { return _mm512_mul_epu32(a, b); }

    static Avx512Values load(const PackedResidues& x) {
        return {_mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.lane)))};
    }
    // The conversion keeps the low 32 bits of each slot, so a wide sum must be settled before it
    // is stored.
    static void store(PackedResidues& out, const Avx512Values& x) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.lane), _mm512_cvtepi64_epi32(x.v));
    }
    Avx512Values word(std::uint64_t k) const {
        return {redc(product(_mm512_set1_epi64(static_cast<long long>(k)), r_squared))};
    }
    Avx512Values plain(const Avx512Values& x) const { return {redc(x.v)}; }

    // A 64-bit addition, as y + digit may exceed 32 bits; a 32-bit one would lose the carry.
    Avx512Values fold_digit(const Avx512Values& y, std::uint64_t digit) const {
        return {redc(_mm512_add_epi64(y.v, _mm512_set1_epi64(static_cast<long long>(digit))))};
    }

    static void zero(Avx512Values& x) { x.v = _mm512_setzero_si512(); }
    void add(Avx512Values& acc, const Avx512Values& a) const { acc.v = add_mod(acc.v, a.v); }
    void mul(Avx512Values& out, const Avx512Values& a, const Avx512Values& b) const {
        out.v = redc(product(a.v, b.v));
    }
    void addmul(Avx512Values& acc, const Avx512Values& a, const Avx512Values& b) const {
        acc.v = add_mod(acc.v, redc(product(a.v, b.v)));
    }
    void submul(Avx512Values& acc, const Avx512Values& a, const Avx512Values& b) const {
        acc.v = sub_mod(acc.v, redc(product(a.v, b.v)));
    }
    void addmul_word(Avx512Values& acc, const Avx512Values& a, const Avx512Values& k) const { addmul(acc, a, k); }
    void submul_word(Avx512Values& acc, const Avx512Values& a, const Avx512Values& k) const { submul(acc, a, k); }
    void mul_word(Avx512Values& out, const Avx512Values& a, const Avx512Values& k) const { mul(out, a, k); }
    // a k is reduced first because sub_mod takes only operands below p; b is subtracted as it
    // stands, in Montgomery form like the product.
    void word_times_minus(Avx512Values& out, const Avx512Values& a, const Avx512Values& k,
                          const Avx512Values& b) const {
        out.v = sub_mod(redc(product(a.v, k.v)), b.v);
    }
    // Adding c (p - d) instead of subtracting c d keeps the sum nonnegative, as redc treats its
    // input as unsigned. With p = 7, 2 * 3 - 4 * 5 = -14 becomes 6 + 4 * 2 = 14, the same residue
    // 0.
    void diff_of_products(Avx512Values& out, const Avx512Values& a, const Avx512Values& b,
                          const Avx512Values& c, const Avx512Values& d) const {
        out.v = redc(_mm512_add_epi64(product(a.v, b.v), product(c.v, _mm512_sub_epi32(prime, d.v))));
    }
    template <class A, class B> void set_dot(Avx512Values& out, const A& a, const B& b) const {
        out.v = redc(dot_sum(a, b));
    }
    template <class A, class B> void add_dot(Avx512Values& acc, const A& a, const B& b) const {
        acc.v = add_mod(acc.v, redc(dot_sum(a, b)));
    }

    // out = sum of a[i] b[i]: the products (each below 2^60) are summed in
    // the 64-bit slots sixteen at a time, and a sum t = hi 2^32 + lo is
    // folded as t R^-1 = hi + redc(lo), hi < 2^32 < 8p brought below p by
    // three conditional subtractions.
    void sum_of_products(Avx512Values& out, std::span<const PackedResidues> a,
                         std::span<const PackedResidues> b) const {
        out.v = _mm512_setzero_si512();
        // t starts afresh for each block, and the min below shortens the last one. b is read at
        // the indices of a, so it must be at least as long.
        for (std::size_t i = 0; i < a.size(); i += 16) {
            __m512i t = _mm512_setzero_si512();
            const std::size_t end = std::min(a.size(), i + 16);
            for (std::size_t j = i; j < end; ++j)
                t = _mm512_add_epi64(t, product(load(a[j]).v, load(b[j]).v));
            // fold returns a value below p, as add_mod requires, so out stays reduced after each
            // block.
            out.v = add_mod(out.v, fold(t));
        }
    }

    // The unreduced sums of ResidueLanes (addmul_wide ... settle).
    static void addmul_wide(Avx512Values& wide, const Avx512Values& a, const Avx512Values& b) {
        wide.v = _mm512_add_epi64(wide.v, product(a.v, b.v));
    }
    // Each call can add nearly 2^61, twice what addmul_wide can, so it uses up the room before
    // settle twice as fast.
    void diff_wide(Avx512Values& wide, const Avx512Values& a, const Avx512Values& b, const Avx512Values& c,
                   const Avx512Values& d) const {
        wide.v = _mm512_add_epi64(wide.v, _mm512_add_epi64(product(a.v, b.v), product(c.v, _mm512_sub_epi32(prime, d.v))));
    }
    template <class A, class B> static void dot_wide(Avx512Values& wide, const A& a, const B& b) {
        wide.v = _mm512_add_epi64(wide.v, dot_sum(a, b));
    }
    // The reset is part of the contract: wide can be reused directly, and settling it again adds
    // zero.
    void settle(Avx512Values& out, Avx512Values& wide) const {
        out.v = add_mod(out.v, fold(wide.v));
        wide.v = _mm512_setzero_si512();
    }

  private:
    __m512i fold(__m512i t) const {
        const __m512i low = redc(_mm512_and_si512(t, _mm512_set1_epi64(0xFFFFFFFF)));
        __m512i high = _mm512_srli_epi64(t, 32);
        // The largest multiple goes first, so each step halves the bound on high: from 8p to 4p,
        // 2p and p. In ascending order the steps could leave high above p.
        for (int shift = 2; shift >= 0; --shift) {
            const __m512i multiple = _mm512_slli_epi32(prime, shift);
            high = _mm512_min_epu32(high, _mm512_sub_epi32(high, multiple));
        }
        return add_mod(low, high);
    }
    static const Avx512Values& ref(const Avx512Values& x) { return x; }
    // Leaves the sum unreduced, so the caller chooses between redc at once and adding it to a wide
    // accumulator.
    template <class A, class B> static __m512i dot_sum(const A& a, const B& b) {
        return _mm512_add_epi64(_mm512_add_epi64(product(ref(a[0]).v, ref(b[0]).v),
                                                 product(ref(a[1]).v, ref(b[1]).v)),
                                product(ref(a[2]).v, ref(b[2]).v));
    }
};

static_assert(NumberSystem<Avx512Lanes>);

} // namespace stagetally

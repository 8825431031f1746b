/*
 * Does modular arithmetic for eight primes at a time and offers the kernels the same operations as
 * ResidueLanes, from which it takes its per-prime constants at construction. Values enter by load
 * from stored entries or by word from integers, stay in Montgomery form through the arithmetic,
 * and leave by store, or by plain as ordinary residues. Products are either reduced at once by
 * redc or gathered unreduced in a wide accumulator that settle later folds into a normal value.
 * Nearly all reductions rest on one unsigned-minimum trick, which is right only while operands
 * keep within the stated ranges.
 */
#pragma once
// The residue lanes of ring.hpp with AVX2 instructions: the eight
// lanes of a value are two registers of four 64-bit slots, each slot holding
// a residue below 2^30, so that one vpmuludq forms four full products. The
// arithmetic is that of ResidueLanes (Montgomery form, R = 2^32, one
// reduction per dot product or difference of products), step for step.
//
// Only the translation unit compiled for AVX2 includes this header.
#include "stagetally/residue/ring.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <span>

namespace stagetally {

struct Avx2Values {
    __m256i half[2]; // lanes 0..3 and 4..7
};

// The index h of the helpers picks the register of the constants, so it must be the half that the
// operand came from; mixing halves would reduce by the wrong primes.
struct Avx2Lanes {
    using Stored = PackedResidues;
    using Value = Avx2Values;
    using Word = Avx2Values;
    using Array3 = std::array<Avx2Values, 3>;

    Avx2Values prime, neg_inverse, r_squared;

    // Copies the constants, so ring must have all its lanes set beforehand and later changes to it
    // are not seen here. The setr order puts p[0] in the lowest slot, matching the lane order of
    // load and store.
    explicit Avx2Lanes(const ResidueLanes& ring) {
        for (int h = 0; h < 2; ++h) {
            const std::uint64_t* p = ring.prime + 4 * h;
            const std::uint64_t* n = ring.neg_inverse + 4 * h;
            const std::uint64_t* r = ring.r_squared + 4 * h;
            prime.half[h] = _mm256_setr_epi64x(static_cast<long long>(p[0]), static_cast<long long>(p[1]),
                                               static_cast<long long>(p[2]), static_cast<long long>(p[3]));
            neg_inverse.half[h] =
                _mm256_setr_epi64x(static_cast<long long>(n[0]), static_cast<long long>(n[1]),
                                   static_cast<long long>(n[2]), static_cast<long long>(n[3]));
            r_squared.half[h] =
                _mm256_setr_epi64x(static_cast<long long>(r[0]), static_cast<long long>(r[1]),
                                   static_cast<long long>(r[2]), static_cast<long long>(r[3]));
        }
    }

    // t R^-1 mod p for t < p R; the result is below 2^31, so 32-bit
    // minimum and difference act on the low halves of the slots only
    // (the high halves stay zero).
    __m256i redc(__m256i t, int h) const {
        const __m256i u = redc_partly(t, h);
        // The minimum replaces a compare: when u < p the difference wraps to a huge number and u
        // wins. With p = 17, u = 20 gives min(20, 3) = 3, and u = 5 gives min(5, 2^32 - 12) = 5.
        return _mm256_min_epu32(u, _mm256_sub_epi32(u, prime.half[h]));
    }
    // Without redc's last subtraction (ResidueLanes::redc_partly).
    __m256i redc_partly(__m256i t, int h) const {
        // The multiply reads only the low 32 bits of each slot, so t mod R and m mod R are taken
        // without any masking, even though m itself may fill 64 bits.
        const __m256i m = _mm256_mul_epu32(t, neg_inverse.half[h]);
        return _mm256_srli_epi64(_mm256_add_epi64(t, _mm256_mul_epu32(m, prime.half[h])), 32);
    }
    // a b + c (p - d), unreduced.
    __m256i difference_term(const Avx2Values& a, const Avx2Values& b, const Avx2Values& c, const Avx2Values& d,
                            int h) const {
        // Needs d <= p, or the difference wraps and the product is wrong. d = 0 leaves the factor
        // p, which is harmless because c p is 0 mod p.
        return _mm256_add_epi64(product(a.half[h], b.half[h]),
                                product(c.half[h], _mm256_sub_epi32(prime.half[h], d.half[h])));
    }
    // Takes off p at most once, so a + b must be below 2p for a result in [0, p).
    __m256i add_mod(__m256i a, __m256i b, int h) const {
        const __m256i s = _mm256_add_epi32(a, b);
        return _mm256_min_epu32(s, _mm256_sub_epi32(s, prime.half[h]));
    }
    // If a < b, d wraps and adding p wraps it back: with p = 17, 3 - 5 becomes 2^32 - 2, then 15,
    // the smaller of the two. If a >= b, d is already the smaller.
    __m256i sub_mod(__m256i a, __m256i b, int h) const {
        const __m256i d = _mm256_sub_epi32(a, b);
        return _mm256_min_epu32(d, _mm256_add_epi32(d, prime.half[h]));
    }
    static __m256i product(__m256i a, __m256i b) { return _mm256_mul_epu32(a, b); }

    static Avx2Values load(const PackedResidues& x) {
        Avx2Values v;
        // Zero extension clears the high halves that the 32-bit operations rely on. The load is
        // the unaligned one because PackedResidues guarantees only the alignment of its 32-bit
        // entries.
        v.half[0] = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x.lane)));
        v.half[1] = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x.lane + 4)));
        return v;
    }
    static void store(PackedResidues& out, const Avx2Values& x) {
        // Gathers the low halves of the four slots into the lower 128 bits; the repeated indices
        // fill the upper half, which the cast drops.
        const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.lane),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x.half[0], even)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.lane + 4),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x.half[1], even)));
    }
    // k must be below 2^32, as the multiply ignores higher bits. For p = 7, R mod p is 4 and
    // r_squared is 2, so k = 3 gives redc(6) = 5, which is 3 * 4 mod 7.
    Avx2Values word(std::uint64_t k) const {
        Avx2Values v;
        const __m256i kk = _mm256_set1_epi64x(static_cast<long long>(k));
        for (int h = 0; h < 2; ++h)
            v.half[h] = redc(product(kk, r_squared.half[h]), h);
        return v;
    }
    // Out of Montgomery form.
    Avx2Values plain(const Avx2Values& x) const {
        Avx2Values v;
        for (int h = 0; h < 2; ++h)
            v.half[h] = redc(x.half[h], h);
        return v;
    }

    Avx2Values fold_digit(const Avx2Values& y, std::uint64_t digit) const {
        // The addition is 64-bit because y + digit can pass 2^32.
        const __m256i d = _mm256_set1_epi64x(static_cast<long long>(digit));
        return {{redc(_mm256_add_epi64(y.half[0], d), 0), redc(_mm256_add_epi64(y.half[1], d), 1)}};
    }

    static void zero(Avx2Values& x) {
        x.half[0] = _mm256_setzero_si256();
        x.half[1] = _mm256_setzero_si256();
    }
    void add(Avx2Values& acc, const Avx2Values& a) const {
        for (int h = 0; h < 2; ++h)
            acc.half[h] = add_mod(acc.half[h], a.half[h], h);
    }
    // Each half is computed from the same half of the operands before it is written, so out may be
    // the same object as a or b.
    void mul(Avx2Values& out, const Avx2Values& a, const Avx2Values& b) const {
        for (int h = 0; h < 2; ++h)
            out.half[h] = redc(product(a.half[h], b.half[h]), h);
    }
    // The product is reduced before it is added, so acc stays in [0, p) if it starts there.
    void addmul(Avx2Values& acc, const Avx2Values& a, const Avx2Values& b) const {
        for (int h = 0; h < 2; ++h)
            acc.half[h] = add_mod(acc.half[h], redc(product(a.half[h], b.half[h]), h), h);
    }
    void submul(Avx2Values& acc, const Avx2Values& a, const Avx2Values& b) const {
        for (int h = 0; h < 2; ++h)
            acc.half[h] = sub_mod(acc.half[h], redc(product(a.half[h], b.half[h]), h), h);
    }
    void addmul_word(Avx2Values& acc, const Avx2Values& a, const Avx2Values& k) const { addmul(acc, a, k); }
    void submul_word(Avx2Values& acc, const Avx2Values& a, const Avx2Values& k) const { submul(acc, a, k); }
    void mul_word(Avx2Values& out, const Avx2Values& a, const Avx2Values& k) const { mul(out, a, k); }
    void word_times_minus(Avx2Values& out, const Avx2Values& a, const Avx2Values& k,
                          const Avx2Values& b) const {
        for (int h = 0; h < 2; ++h)
            out.half[h] = sub_mod(redc(product(a.half[h], k.half[h]), h), b.half[h], h);
    }
    void diff_of_products(Avx2Values& out, const Avx2Values& a, const Avx2Values& b,
                          const Avx2Values& c, const Avx2Values& d) const {
        for (int h = 0; h < 2; ++h)
            out.half[h] = redc(difference_term(a, b, c, d, h), h);
    }
    // The partly reduced forms of ResidueLanes.
    void mul_partly_reduced(Avx2Values& out, const Avx2Values& a, const Avx2Values& b) const {
        // For a and b below p < 2^30 the result is below p + p^2 / 2^32, hence below 1.25 p; the
        // difference form below, with two products, stays under 1.5 p.
        for (int h = 0; h < 2; ++h)
            out.half[h] = redc_partly(product(a.half[h], b.half[h]), h);
    }
    void diff_of_products_partly_reduced(Avx2Values& out, const Avx2Values& a, const Avx2Values& b,
                                         const Avx2Values& c, const Avx2Values& d) const {
        for (int h = 0; h < 2; ++h)
            out.half[h] = redc_partly(difference_term(a, b, c, d, h), h);
    }
    template <class A, class B> void set_dot(Avx2Values& out, const A& a, const B& b) const {
        for (int h = 0; h < 2; ++h)
            out.half[h] = redc(dot_sum(a, b, h), h);
    }
    template <class A, class B> void add_dot(Avx2Values& acc, const A& a, const B& b) const {
        for (int h = 0; h < 2; ++h)
            acc.half[h] = add_mod(acc.half[h], redc(dot_sum(a, b, h), h), h);
    }

    // out = sum of a[i] b[i], sixteen products summed per reduction (see
    // Avx512Lanes::sum_of_products).
    void sum_of_products(Avx2Values& out, std::span<const PackedResidues> a,
                         std::span<const PackedResidues> b) const {
        zero(out);
        // Sixteen is the limit: each product is below 2^60, so sixteen stay below 2^64 and a
        // seventeenth could overflow. Forty entries go as 16, 16 and 8. b must be at least as long
        // as a, and empty input gives zero.
        for (std::size_t i = 0; i < a.size(); i += 16) {
            __m256i t[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
            const std::size_t end = std::min(a.size(), i + 16);
            for (std::size_t j = i; j < end; ++j) {
                const Avx2Values x = load(a[j]), y = load(b[j]);
                for (int h = 0; h < 2; ++h)
                    t[h] = _mm256_add_epi64(t[h], product(x.half[h], y.half[h]));
            }
            for (int h = 0; h < 2; ++h)
                out.half[h] = add_mod(out.half[h], fold(t[h], h), h);
        }
    }

    // The unreduced sums of ResidueLanes (addmul_wide ... settle).
    static void addmul_wide(Avx2Values& wide, const Avx2Values& a, const Avx2Values& b) {
        // Nothing here checks for overflow. Starting from an empty wide, a slot has room for
        // sixteen products, eight difference terms or five 3-array dot products before settle is
        // due.
        for (int h = 0; h < 2; ++h)
            wide.half[h] = _mm256_add_epi64(wide.half[h], product(a.half[h], b.half[h]));
    }
    void diff_wide(Avx2Values& wide, const Avx2Values& a, const Avx2Values& b, const Avx2Values& c,
                   const Avx2Values& d) const {
        for (int h = 0; h < 2; ++h)
            wide.half[h] = _mm256_add_epi64(wide.half[h], difference_term(a, b, c, d, h));
    }
    template <class A, class B> static void dot_wide(Avx2Values& wide, const A& a, const B& b) {
        for (int h = 0; h < 2; ++h)
            wide.half[h] = _mm256_add_epi64(wide.half[h], dot_sum(a, b, h));
    }
    // Adds to out rather than replacing it, so out must already hold a value below p. Clearing
    // wide lets the caller start the next batch at once.
    void settle(Avx2Values& out, Avx2Values& wide) const {
        for (int h = 0; h < 2; ++h) {
            out.half[h] = add_mod(out.half[h], fold(wide.half[h], h), h);
            wide.half[h] = _mm256_setzero_si256();
        }
    }

  private:
    // Accepts any 64-bit t, unlike redc, whose input must be below p R; hence the split into
    // halves, of which only the low one goes through redc. The high one already carries the factor
    // R, so dividing by R leaves it as it is.
    __m256i fold(__m256i t, int h) const {
        const __m256i low = redc(_mm256_and_si256(t, _mm256_set1_epi64x(0xFFFFFFFF)), h);
        __m256i high = _mm256_srli_epi64(t, 32);
        // Brings high below p, given high < 8p, which for every 32-bit value requires p > 2^29.
        // For example 7p + 3 becomes 3p + 3, then p + 3, then 3. Where a multiple does not fit,
        // the difference wraps and the minimum keeps high. 4p still fits in 32 bits since p <
        // 2^30.
        for (int shift = 2; shift >= 0; --shift) {
            const __m256i multiple = _mm256_slli_epi32(prime.half[h], shift);
            high = _mm256_min_epu32(high, _mm256_sub_epi32(high, multiple));
        }
        return add_mod(low, high, h);
    }
    static const Avx2Values& ref(const Avx2Values& x) { return x; }
    // a and b may be any types whose first three elements read as Avx2Values. The sum is below 3 *
    // 2^60 for reduced entries, so it can go to redc directly or into a wide accumulator.
    template <class A, class B> static __m256i dot_sum(const A& a, const B& b, int h) {
        return _mm256_add_epi64(_mm256_add_epi64(product(ref(a[0]).half[h], ref(b[0]).half[h]),
                                                 product(ref(a[1]).half[h], ref(b[1]).half[h])),
                                product(ref(a[2]).half[h], ref(b[2]).half[h]));
    }
};

// Makes a mismatch with the concept fail here at compile time instead of deep inside a kernel
// template.
static_assert(NumberSystem<Avx2Lanes>);

} // namespace stagetally

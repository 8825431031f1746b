#pragma once
// Residues modulo eight primes at once as the arithmetic of the kernels:
// each value carries one residue per lane and every operation works lane by
// lane (plain C++ here; lanes_avx2.hpp and lanes_avx512.hpp do the same with
// vector registers).
//
// Residues are kept in Montgomery form x 2^32 mod m, in [0, m), for primes
// 2^29 < m < lane_modulus_limit = 2^29 + 2^26. reduce(t) = t 2^-32 mod m for
// t < m 2^32: with s = -t m^-1 mod 2^32 the sum t + s m is divisible by
// 2^32, and the quotient is below 2m, so one conditional subtraction
// finishes. Three products of residues sum to less than 3 m^2 < m 2^32, so
// an inner product of 3-arrays or a difference of two products needs one
// reduction only.
//
// Partly reduced values. Without that last subtraction the quotient
// (t + s m) / 2^32 is below m + t / 2^32, still congruent to t 2^-32, and a
// value that only goes on into products may stay so. With
// rho = m / 2^32 < 9/64 (from m < 2^29 + 2^26) the bounds are, in units of m
// and for the forms below:
// - a product of a value below k with a residue: below 1 + k rho; so
//   below 1.141 for two residues, 1.161 for a residue and such a product
//   (w^3 from w^2), 1.2 for a residue and an inner product below;
// - an inner product of 3-arrays of residues: below 1 + 3 rho < 1.422;
// - a cross term a b + c (2m - d) with a, c below 1.161 and b, d below 2
//   (running sums, or values above): t < 4.65 m^2, below 1 + 4.65 rho <
//   1.654.
// A cross term of two partly reduced cross terms (below 1.654 each) then
// has t < (1.654^2 + 2 1.654) m^2 < 6.05 m^2 and comes out below
// 1 + 6.05 rho < 1.851 before its subtraction, under m after it: exactly
// reduced. Every such value is below 2m < 2^31, a valid factor of a 32-bit
// product, and every t here is below 7 m^2 < m 2^32.
#include "plaintally/arithmetic.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace plaintally {

inline constexpr std::size_t lane_count = 8;
// Every modulus of the lanes lies below this (the partly reduced bounds
// above; lanes_avx512.hpp, which keeps every value reduced, needs only 2^30).
inline constexpr std::uint64_t lane_modulus_limit = (std::uint64_t{1} << 29) + (std::uint64_t{1} << 26);

// How many products of a residue (below 2^30) and a count of at most top add
// up in 64 bits: n top 2^30 < 2^64 for n top <= 2^34 - 1.
inline std::size_t countdown_run(std::uint64_t top) {
    return top == 0 ? std::size_t{1} << 34 : static_cast<std::size_t>(((std::uint64_t{1} << 34) - 1) / top);
}

// A vector entry as stored: its eight residues.
struct LaneWord {
    std::uint32_t r[lane_count];
};
// A value being computed: eight residues in 64-bit slots.
struct LaneSet {
    std::uint64_t r[lane_count];
};

// An arithmetic on lanes: its vectors are stored as LaneWords, and a value
// leaves Montgomery form by from_lanes (the loops of lanes/loops.hpp).
template <class A>
concept LaneArithmetic = Arithmetic<A> && std::same_as<typename A::Stored, LaneWord> &&
                         requires(const A& ar, const typename A::Value& a, typename A::Value& wide,
                                  const typename A::Array3& x) {
                             { ar.from_lanes(a) } -> std::convertible_to<typename A::Value>;
                             ar.addmul_wide(wide, a, a);
                             ar.cross_wide(wide, a, a, a, a);
                             ar.inner3_wide(wide, x, x);
                             ar.settle(wide, wide);
                         };

struct Lanes {
    using Stored = LaneWord;
    using Value = LaneSet;
    using Word = LaneSet;
    using Array3 = std::array<LaneSet, 3>;
    // Inverses of the adjugate pivots, in Montgomery form; the pivots were
    // checked positive on their exact values.
    using Pivot = LaneWord;

    std::uint64_t modulus[lane_count];
    std::uint64_t minus_inverse[lane_count]; // -modulus^-1 mod 2^32
    std::uint64_t square[lane_count];        // 2^64 mod modulus

    void set_modulus(std::size_t i, std::uint64_t m) {
        modulus[i] = m;
        // x = m^-1 mod 2^k doubles its correct bits k with x (2 - m x);
        // m m = 1 mod 8 starts with three.
        std::uint64_t x = m;
        for (int step = 0; step < 4; ++step)
            x = (x * (2 - m * x)) & 0xFFFFFFFFu;
        minus_inverse[i] = (0x100000000u - x) & 0xFFFFFFFFu;
        const std::uint64_t r = 0x100000000u % m;
        square[i] = r * r % m;
    }

    static std::uint64_t lo(std::uint64_t x) { return x & 0xFFFFFFFFu; }
    std::uint64_t reduce(std::uint64_t t, std::size_t i) const {
        const std::uint64_t u = reduce_partly(t, i);
        return u >= modulus[i] ? u - modulus[i] : u;
    }
    // reduce without its last subtraction: below m + t 2^-32, congruent to
    // t 2^-32 (the partly reduced values above).
    std::uint64_t reduce_partly(std::uint64_t t, std::size_t i) const {
        return (t + lo(lo(t) * minus_inverse[i]) * modulus[i]) >> 32;
    }
    // a b + c (k m - d), unreduced: the cross term a b - c d with d below k m.
    std::uint64_t cross_sum(const LaneSet& a, const LaneSet& b, const LaneSet& c, const LaneSet& d, std::size_t i,
                            std::uint64_t k) const {
        return a.r[i] * b.r[i] + c.r[i] * (k * modulus[i] - d.r[i]);
    }
    // s below 4m brought below 2m.
    std::uint64_t below_2m(std::uint64_t s, std::size_t i) const {
        return s >= 2 * modulus[i] ? s - 2 * modulus[i] : s;
    }
    // t 2^-32 mod m for any 64-bit t: t = h 2^32 + g stands for
    // h + g 2^-32 = h + reduce(g), and h < 2^32 < 8m comes under m by taking
    // off 4m, 2m and m where they fit.
    std::uint64_t reduce_wide(std::uint64_t t, std::size_t i) const {
        std::uint64_t h = t >> 32;
        for (int s = 2; s >= 0; --s)
            if (h >= modulus[i] << s)
                h -= modulus[i] << s;
        return plus(reduce(lo(t), i), h, i);
    }
    std::uint64_t plus(std::uint64_t a, std::uint64_t b, std::size_t i) const {
        const std::uint64_t s = a + b;
        return s >= modulus[i] ? s - modulus[i] : s;
    }
    std::uint64_t minus(std::uint64_t a, std::uint64_t b, std::size_t i) const {
        return a >= b ? a - b : a + modulus[i] - b;
    }

    static LaneSet load(const LaneWord& x) {
        LaneSet v;
        for (std::size_t i = 0; i < lane_count; ++i)
            v.r[i] = x.r[i];
        return v;
    }
    static void store(LaneWord& out, const LaneSet& x) {
        for (std::size_t i = 0; i < lane_count; ++i)
            out.r[i] = static_cast<std::uint32_t>(x.r[i]);
    }
    // k < 2^32 into Montgomery form (k 2^64 2^-32).
    LaneSet word(std::uint64_t k) const {
        LaneSet v;
        for (std::size_t i = 0; i < lane_count; ++i)
            v.r[i] = reduce(k * square[i], i);
        return v;
    }
    // x < 2^32 into Montgomery form (x square < m 2^32 is in reduce's
    // range), and a residue back out of it.
    std::uint32_t to_lane(std::uint64_t x, std::size_t i) const {
        return static_cast<std::uint32_t>(reduce(x * square[i], i));
    }
    std::uint64_t from_lane(std::uint64_t x, std::size_t i) const { return reduce(x, i); }
    LaneSet from_lanes(const LaneSet& x) const {
        LaneSet v;
        for (std::size_t i = 0; i < lane_count; ++i)
            v.r[i] = reduce(x.r[i], i);
        return v;
    }

    // x^e, x and the result in Montgomery form: Montgomery products keep the
    // one factor 2^32, so squaring and multiplying are those of the values.
    std::uint64_t power(std::uint64_t x, std::uint64_t e, std::size_t i) const {
        std::uint64_t result = reduce(square[i], i); // 2^32 mod m: the one
        for (; e != 0; e >>= 1) {
            if (e & 1)
                result = reduce(result * x, i);
            x = reduce(x * x, i);
        }
        return result;
    }
    // 1/x = x^(m-2) for m prime (Fermat), Montgomery form in and out;
    // "residue not invertible" for x = 0.
    std::uint64_t inverse(std::uint64_t x, std::size_t i) const {
        if (x == 0)
            throw std::runtime_error("residue not invertible");
        return power(x, modulus[i] - 2, i);
    }

    static void zero(LaneSet& x) {
        for (std::size_t i = 0; i < lane_count; ++i)
            x.r[i] = 0;
    }
    void add(LaneSet& acc, const LaneSet& a) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            acc.r[i] = plus(acc.r[i], a.r[i], i);
    }
    void sub(LaneSet& acc, const LaneSet& a) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            acc.r[i] = minus(acc.r[i], a.r[i], i);
    }
    void mul(LaneSet& out, const LaneSet& a, const LaneSet& b) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            out.r[i] = reduce(a.r[i] * b.r[i], i);
    }
    void addmul(LaneSet& acc, const LaneSet& a, const LaneSet& b) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            acc.r[i] = plus(acc.r[i], reduce(a.r[i] * b.r[i], i), i);
    }
    void submul(LaneSet& acc, const LaneSet& a, const LaneSet& b) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            acc.r[i] = minus(acc.r[i], reduce(a.r[i] * b.r[i], i), i);
    }
    void addmul_word(LaneSet& acc, const LaneSet& a, const LaneSet& k) const { addmul(acc, a, k); }
    void submul_word(LaneSet& acc, const LaneSet& a, const LaneSet& k) const { submul(acc, a, k); }
    void scaled_minus(LaneSet& out, const LaneSet& a, const LaneSet& k, const LaneSet& b) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            out.r[i] = minus(reduce(a.r[i] * k.r[i], i), b.r[i], i);
    }
    // a b - c d = a b + c (m - d) with one reduction.
    void cross_term(LaneSet& out, const LaneSet& a, const LaneSet& b, const LaneSet& c,
                    const LaneSet& d) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            out.r[i] = reduce(cross_sum(a, b, c, d, i, 1), i);
    }
    // Running sums below 2m (add_to_running, kernels.hpp). reduce(t) before
    // its subtraction is below (m^2 + m 2^32) / 2^32 < 2m for a product t of
    // residues, so acc + that stays below 4m < 2^32 and one subtraction of
    // 2m keeps acc below 2m. A cross term reading such sums as b and d takes
    // a b + c (2m - d), below 4 m^2 < m 2^32 (m < 2^30): one reduction.
    void addmul_below_2m(LaneSet& acc, const LaneSet& a, const LaneSet& b) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            acc.r[i] = below_2m(acc.r[i] + reduce_partly(a.r[i] * b.r[i], i), i);
    }
    void cross_term_below_2m(LaneSet& out, const LaneSet& a, const LaneSet& b, const LaneSet& c,
                             const LaneSet& d) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            out.r[i] = reduce(cross_sum(a, b, c, d, i, 2), i);
    }
    // The partly reduced forms (the bounds at the top of this file): each
    // result is below m + t 2^-32 and congruent to t 2^-32.
    void mul_partly_reduced(LaneSet& out, const LaneSet& a, const LaneSet& b) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            out.r[i] = reduce_partly(a.r[i] * b.r[i], i);
    }
    // a b + c (2m - d) with b and d below 2m.
    void cross_term_partly_reduced(LaneSet& out, const LaneSet& a, const LaneSet& b, const LaneSet& c,
                                   const LaneSet& d) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            out.r[i] = reduce_partly(cross_sum(a, b, c, d, i, 2), i);
    }
    template <class A, class B> void inner3_partly_reduced(LaneSet& out, const A& a, const B& b) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            out.r[i] = reduce_partly(at(a[0], i) * at(b[0], i) + at(a[1], i) * at(b[1], i) +
                                         at(a[2], i) * at(b[2], i),
                                     i);
    }
    // acc + a for acc and a below 2m, kept below 2m.
    void add_below_2m(LaneSet& acc, const LaneSet& a) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            acc.r[i] = below_2m(acc.r[i] + a.r[i], i);
    }
    // cross_wide reading b and d below 2m: a b + c (2m - d) < 4 m^2 a term.
    void cross_wide_below_2m(LaneSet& wide, const LaneSet& a, const LaneSet& b, const LaneSet& c,
                             const LaneSet& d) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            wide.r[i] += cross_sum(a, b, c, d, i, 2);
    }
    void canonical(LaneSet& x) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            x.r[i] = x.r[i] >= modulus[i] ? x.r[i] - modulus[i] : x.r[i];
    }
    template <class A, class B> void add_inner3(LaneSet& acc, const A& a, const B& b) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            acc.r[i] = plus(acc.r[i],
                            reduce(at(a[0], i) * at(b[0], i) + at(a[1], i) * at(b[1], i) +
                                       at(a[2], i) * at(b[2], i),
                                   i),
                            i);
    }
    // out = sum_i v[i] (top - i) for i < v.size() <= top + 1, top < 2^32,
    // v[i] in Montgomery form. The products v[i] (top - i) are the Montgomery forms of
    // the products with the count already, so they add up lazily in 64 bits,
    // countdown_run(top) at a time; reduce_wide takes a factor 2^-32 off each
    // run's sum, which one product with 2^64 mod m puts back.
    void countdown_sum(LaneSet& out, std::span<const LaneWord> v, std::uint64_t top) const {
        const std::size_t run = countdown_run(top);
        for (std::size_t l = 0; l < lane_count; ++l) {
            std::uint64_t acc = 0;
            for (std::size_t i = 0; i < v.size();) {
                const std::size_t stop = i + std::min(run, v.size() - i);
                std::uint64_t t = 0;
                for (; i < stop; ++i)
                    t += v[i].r[l] * (top - i);
                acc = plus(acc, reduce_wide(t, l), l);
            }
            out.r[l] = reduce(acc * square[l], l);
        }
    }
    // Lazy forms for loops that sum many products: wide collects unreduced
    // 64-bit sums of products of residues (each product below 2^60, a cross
    // term below 2^61), and settle adds what it holds to out and empties it.
    // A caller settles before 2^64 is reached: at most four cross terms or
    // inner products of 3-arrays per slot, sixteen single products.
    void addmul_wide(LaneSet& wide, const LaneSet& a, const LaneSet& b) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            wide.r[i] += a.r[i] * b.r[i];
    }
    void cross_wide(LaneSet& wide, const LaneSet& a, const LaneSet& b, const LaneSet& c, const LaneSet& d) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            wide.r[i] += cross_sum(a, b, c, d, i, 1);
    }
    template <class A, class B> void inner3_wide(LaneSet& wide, const A& a, const B& b) const {
        for (std::size_t i = 0; i < lane_count; ++i)
            wide.r[i] += at(a[0], i) * at(b[0], i) + at(a[1], i) * at(b[1], i) + at(a[2], i) * at(b[2], i);
    }
    void settle(LaneSet& out, LaneSet& wide) const {
        for (std::size_t i = 0; i < lane_count; ++i) {
            out.r[i] = plus(out.r[i], reduce_wide(wide.r[i], i), i);
            wide.r[i] = 0;
        }
    }
    static bool is_zero(const LaneSet& x) {
        for (std::size_t i = 0; i < lane_count; ++i)
            if (x.r[i] != 0)
                return false;
        return true;
    }
    static void check_pivot(const LaneWord&) {}
    void divide_by_pivot(LaneSet& out, const LaneSet& D, const LaneWord& inverse) const {
        mul(out, D, load(inverse));
    }

  private:
    static std::uint64_t at(const LaneSet& x, std::size_t i) { return x.r[i]; }
};

static_assert(LaneArithmetic<Lanes>);

} // namespace plaintally

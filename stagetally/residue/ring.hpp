#pragma once
// Residues modulo eight word-size primes at once, as the number system of the
// kernels: a value is one residue per lane, every operation acts lane by lane,
// so the loops over the eight lanes compile to vector instructions.
//
// Montgomery form with R = 2^32: a residue x is kept as x R mod p in [0, p).
// For 0 <= t < p R, redc(t) = t R^-1 mod p: with m = t (-p^-1) mod R the sum
// t + m p is a multiple of R, and (t + m p) / R < (p R + R p) / R = 2p, so one
// conditional subtraction lands in [0, p). Primes below 2^30 let t hold up to
// three products of residues (3 p^2 < p 2^32), so a dot product of 3-arrays or
// a difference of two products costs one reduction.
#include "stagetally/number_system.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace stagetally {

inline constexpr std::size_t residue_lanes = 8;
// Every prime of the lanes lies below this.
inline constexpr std::uint64_t residue_prime_limit = std::uint64_t{1} << 30;

// A stored vector entry: its residues, in Montgomery form.
struct PackedResidues {
    std::uint32_t lane[residue_lanes];
};

// A working value; the 64-bit lanes hold residues below 2^30, so the
// products of two of them need no widening step.
struct LaneValues {
    std::uint64_t lane[residue_lanes];
};

struct ResidueLanes {
    using Stored = PackedResidues;
    using Value = LaneValues;
    using Word = LaneValues;
    using Array3 = std::array<LaneValues, 3>;

    std::uint64_t prime[residue_lanes];
    std::uint64_t neg_inverse[residue_lanes]; // -prime^-1 mod 2^32
    std::uint64_t r_squared[residue_lanes];   // 2^64 mod prime

    // Lane l set up for prime p (odd, below residue_prime_limit).
    void set_prime(std::size_t l, std::uint64_t p) {
        prime[l] = p;
        std::uint32_t inverse = static_cast<std::uint32_t>(p); // correct to 3 bits
        for (int i = 0; i < 5; ++i) // Newton: each step doubles the correct bits
            inverse *= 2u - static_cast<std::uint32_t>(p) * inverse;
        neg_inverse[l] = static_cast<std::uint32_t>(0u - inverse);
        const std::uint64_t r = (std::uint64_t{1} << 32) % p;
        r_squared[l] = r * r % p;
    }

    static std::uint64_t low32(std::uint64_t x) { return static_cast<std::uint32_t>(x); }
    // t R^-1 mod p for t < p R.
    static std::uint64_t redc(std::uint64_t t, std::uint64_t p, std::uint64_t neg_inv) {
        const std::uint64_t d = redc_partly(t, p, neg_inv) - p; // wraps when below p
        return d + (p & (0 - (d >> 63)));
    }
    // Without redc's last subtraction: below p + t / 2^32, congruent
    // (passes.hpp bounds what reads such values).
    static std::uint64_t redc_partly(std::uint64_t t, std::uint64_t p, std::uint64_t neg_inv) {
        return (t + low32(low32(t) * low32(neg_inv)) * low32(p)) >> 32;
    }
    static std::uint64_t add_mod(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
        const std::uint64_t d = a + b - p;
        return d + (p & (0 - (d >> 63)));
    }
    static std::uint64_t sub_mod(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
        const std::uint64_t d = a - b;
        return d + (p & (0 - (d >> 63)));
    }
    static std::uint64_t product(std::uint64_t a, std::uint64_t b) { return low32(a) * low32(b); }

    static LaneValues load(const PackedResidues& x) {
        LaneValues v;
        for (std::size_t l = 0; l < residue_lanes; ++l)
            v.lane[l] = x.lane[l];
        return v;
    }
    static PackedResidues pack(const LaneValues& x) {
        PackedResidues v;
        for (std::size_t l = 0; l < residue_lanes; ++l)
            v.lane[l] = static_cast<std::uint32_t>(x.lane[l]);
        return v;
    }
    // k < 2^32 in Montgomery form: k r_squared < 2^32 p is a valid input of
    // redc, so k needs no reduction first.
    LaneValues word(std::uint64_t k) const {
        LaneValues v;
        for (std::size_t l = 0; l < residue_lanes; ++l)
            v.lane[l] = redc(product(k, r_squared[l]), prime[l], neg_inverse[l]);
        return v;
    }
    // The plain residue of a value in Montgomery form.
    std::uint64_t plain(const LaneValues& x, std::size_t l) const {
        return redc(x.lane[l], prime[l], neg_inverse[l]);
    }
    // x (an ordinary residue below prime[l]) in Montgomery form.
    std::uint32_t montgomery(std::uint64_t x, std::size_t l) const {
        return static_cast<std::uint32_t>(redc(product(x, r_squared[l]), prime[l], neg_inverse[l]));
    }

    // redc(y + digit) for y < p and digit < 2^32: the sum is below
    // 2^32 + p <= p R, a valid input of redc (reduce_loop).
    LaneValues fold_digit(const LaneValues& y, std::uint64_t digit) const {
        LaneValues out;
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out.lane[l] = redc(y.lane[l] + digit, prime[l], neg_inverse[l]);
        return out;
    }

    static void zero(LaneValues& x) {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            x.lane[l] = 0;
    }
    void add(LaneValues& acc, const LaneValues& a) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            acc.lane[l] = add_mod(acc.lane[l], a.lane[l], prime[l]);
    }
    void mul(LaneValues& out, const LaneValues& a, const LaneValues& b) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out.lane[l] = redc(product(a.lane[l], b.lane[l]), prime[l], neg_inverse[l]);
    }
    void addmul(LaneValues& acc, const LaneValues& a, const LaneValues& b) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            acc.lane[l] = add_mod(
                acc.lane[l], redc(product(a.lane[l], b.lane[l]), prime[l], neg_inverse[l]), prime[l]);
    }
    void submul(LaneValues& acc, const LaneValues& a, const LaneValues& b) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            acc.lane[l] = sub_mod(
                acc.lane[l], redc(product(a.lane[l], b.lane[l]), prime[l], neg_inverse[l]), prime[l]);
    }
    void addmul_word(LaneValues& acc, const LaneValues& a, const LaneValues& k) const {
        addmul(acc, a, k);
    }
    void submul_word(LaneValues& acc, const LaneValues& a, const LaneValues& k) const {
        submul(acc, a, k);
    }
    void mul_word(LaneValues& out, const LaneValues& a, const LaneValues& k) const { mul(out, a, k); }
    static void store(PackedResidues& out, const LaneValues& x) { out = pack(x); }
    void word_times_minus(LaneValues& out, const LaneValues& a, const LaneValues& k,
                          const LaneValues& b) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out.lane[l] = sub_mod(redc(product(a.lane[l], k.lane[l]), prime[l], neg_inverse[l]),
                                  b.lane[l], prime[l]);
    }
    // a b - c d as a b + c (p - d), unreduced: both products below p^2.
    std::uint64_t difference_term(const LaneValues& a, const LaneValues& b, const LaneValues& c,
                                  const LaneValues& d, std::size_t l) const {
        return product(a.lane[l], b.lane[l]) + product(c.lane[l], prime[l] - d.lane[l]);
    }
    // a b - c d as a b + c (p - d): both products below p^2, one reduction.
    void diff_of_products(LaneValues& out, const LaneValues& a, const LaneValues& b,
                          const LaneValues& c, const LaneValues& d) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out.lane[l] = redc(difference_term(a, b, c, d, l), prime[l], neg_inverse[l]);
    }
    void mul_partly_reduced(LaneValues& out, const LaneValues& a, const LaneValues& b) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out.lane[l] = redc_partly(product(a.lane[l], b.lane[l]), prime[l], neg_inverse[l]);
    }
    void diff_of_products_partly_reduced(LaneValues& out, const LaneValues& a, const LaneValues& b,
                                         const LaneValues& c, const LaneValues& d) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out.lane[l] = redc_partly(difference_term(a, b, c, d, l), prime[l], neg_inverse[l]);
    }
    template <class A, class B> void set_dot(LaneValues& out, const A& a, const B& b) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out.lane[l] = redc(product(lane_of(a[0], l), lane_of(b[0], l)) +
                                   product(lane_of(a[1], l), lane_of(b[1], l)) +
                                   product(lane_of(a[2], l), lane_of(b[2], l)),
                               prime[l], neg_inverse[l]);
    }
    template <class A, class B> void add_dot(LaneValues& acc, const A& a, const B& b) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            acc.lane[l] = add_mod(acc.lane[l],
                                  redc(product(lane_of(a[0], l), lane_of(b[0], l)) +
                                           product(lane_of(a[1], l), lane_of(b[1], l)) +
                                           product(lane_of(a[2], l), lane_of(b[2], l)),
                                       prime[l], neg_inverse[l]),
                                  prime[l]);
    }

    // Unreduced sums for loops that only add their products up: wide
    // collects them in the 64-bit lanes (a product of residues is below
    // 2^60, a difference term a b + c (p - d) below 2^61, a dot product of
    // 3-arrays below 3 2^60), and settle adds wide R^-1 to out and empties
    // wide. The caller settles before 2^64 can be reached.
    void addmul_wide(LaneValues& wide, const LaneValues& a, const LaneValues& b) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            wide.lane[l] += product(a.lane[l], b.lane[l]);
    }
    void diff_wide(LaneValues& wide, const LaneValues& a, const LaneValues& b, const LaneValues& c,
                   const LaneValues& d) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            wide.lane[l] += difference_term(a, b, c, d, l);
    }
    template <class A, class B> void dot_wide(LaneValues& wide, const A& a, const B& b) const {
        for (std::size_t l = 0; l < residue_lanes; ++l)
            wide.lane[l] += product(lane_of(a[0], l), lane_of(b[0], l)) + product(lane_of(a[1], l), lane_of(b[1], l)) +
                            product(lane_of(a[2], l), lane_of(b[2], l));
    }
    // t R^-1 = hi + redc(lo) for t = hi 2^32 + lo; hi < 2^32 < 8p comes
    // below p by taking off 4p, 2p and p where they fit.
    void settle(LaneValues& out, LaneValues& wide) const {
        for (std::size_t l = 0; l < residue_lanes; ++l) {
            std::uint64_t high = wide.lane[l] >> 32;
            for (int shift = 2; shift >= 0; --shift)
                if (high >= prime[l] << shift)
                    high -= prime[l] << shift;
            const std::uint64_t low = redc(low32(wide.lane[l]), prime[l], neg_inverse[l]);
            out.lane[l] = add_mod(out.lane[l], add_mod(low, high, prime[l]), prime[l]);
            wide.lane[l] = 0;
        }
    }

  private:
    static std::uint64_t lane_of(const LaneValues& x, std::size_t l) { return x.lane[l]; }
};

static_assert(NumberSystem<ResidueLanes>);

} // namespace stagetally

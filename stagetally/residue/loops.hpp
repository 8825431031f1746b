#pragma once
// The loops over positions that run in residues, written once over the lane
// arithmetic (any NumberSystem of eight lanes): copies.cpp instantiates them
// on ResidueLanes (the plain copy, any x86-64) and copy.cpp, one text
// compiled twice, on Avx2Lanes and Avx512Lanes.
#include "stagetally/residue/passes.hpp"
#include "stagetally/residue/ring.hpp"
#include "stagetally/sums.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace stagetally {

using Residues = std::span<const PackedResidues>;

// The vectors of one group that a septet reads.
struct SeptetResidues {
    std::array<Residues, 5> primitive; // S0..S4
    // The contents of S4, S3, S2 (Montgomery form): the raw window is
    // content times primitive, slot by slot.
    std::array<PackedResidues, 3> contents;
    Residues r, Br, B2r, B2ones;
    // Whether the triple sums of the upper window S3, S2, S1 are evaluated
    // here; otherwise the previous septet's run on the same vectors gave them.
    bool own_triples = true;
};

// Plain residues, [value][lane]: the seven numerators of the septet, then the
// two triple sums (undivided) of the next septet's upper window S4, S3, S2.
// Offsets 2 and 3 are zero when the septet did not evaluate its own triples.
inline constexpr int septet_values = 9;
using SeptetLanes = std::array<std::array<std::uint64_t, residue_lanes>, septet_values>;

// transfer_into's two running sums (after step j, S = sum_{i<=j} (i+1) v[i]
// and A = sum_{i>j} (q-1-i) v[i]; w[j] = (q-1-j) S + (j+1) A), with fewer
// reductions an entry:
// - the factors move by one word a step instead of being made anew, and
//   -(q-1-j) is kept in place of q-1-j, so that both move by an addition;
// - A's start, sum_i (q-1-i) v[i], is summed unreduced from the last entry
//   down, where its factor counts up from q - L (L entries);
// - w[j] = A (j+1) - S (-(q-1-j)) is one difference of products, one
//   reduction.
template <WideSums Ring>
void transfer_loop(const Ring& ring, Residues v, std::uint64_t q, std::span<PackedResidues> w) {
    using Value = typename Ring::Value;
    // Products of residues are below 2^60: eight of them stay far below 2^64.
    constexpr std::size_t unreduced_run = 8;
    const Value one = ring.word(1);
    Value A, S, x, wide, zero;
    ring.zero(zero);
    ring.zero(A);
    ring.zero(S);
    ring.zero(wide);
    Value count = ring.word(q - v.size());
    for (std::size_t i = v.size(); i > 0;) {
        const std::size_t stop = i - std::min(unreduced_run, i);
        while (i > stop) {
            --i;
            ring.addmul_wide(wide, Ring::load(v[i]), count);
            ring.add(count, one);
        }
        ring.settle(A, wide);
    }
    Value up = one, minus_down;
    ring.word_times_minus(minus_down, zero, one, ring.word(q - 1));
    for (std::size_t j = 0; j < v.size(); ++j) {
        const Value vj = Ring::load(v[j]);
        ring.addmul(A, vj, minus_down);
        ring.addmul(S, vj, up);
        ring.diff_of_products(x, A, up, S, minus_down);
        Ring::store(w[j], x);
        ring.add(up, one);
        ring.add(minus_down, one);
    }
}

template <NumberSystem Ring>
void scale_loop(const Ring& ring, Residues v, const PackedResidues& factor,
                std::span<PackedResidues> out) {
    typename Ring::Value x;
    const typename Ring::Value f = Ring::load(factor);
    for (std::size_t i = 0; i < v.size(); ++i) {
        ring.mul(x, Ring::load(v[i]), f);
        Ring::store(out[i], x);
    }
}

// The Montgomery forms of exact integers in every lane at once, without a
// division. An entry x = +-sum_k d_k 2^(32k) (digits d_k < 2^32, m of them)
// is read from its lowest digit up: y <- redc(y + d_k) keeps y below p and
// ends at y = |x| R^-m (each step adds d_k and divides all by R). Digits
// above the top are zeros and leave that identity true for any m not below
// the entry's own count, so four entries share one count (the largest of
// them) and run as four independent chains. The Montgomery form x R is then
// redc(y F) with F = +-R^(m+2) mod p: factors[s] holds it for m = 2s digits,
// s limbs, and negative_factors[s] its negative.
template <NumberSystem Ring>
void reduce_loop(const Ring& ring, std::span<const mpz_class> v, Residues factors,
                 Residues negative_factors, std::span<PackedResidues> out) {
    constexpr std::size_t chains = 4;
    for (std::size_t i = 0; i < v.size(); i += chains) {
        const std::size_t n = std::min(chains, v.size() - i);
        std::array<mpz_srcptr, chains> z{};
        std::size_t limbs = 0;
        for (std::size_t c = 0; c < n; ++c) {
            z[c] = v[i + c].get_mpz_t();
            limbs = std::max(limbs, mpz_size(z[c]));
        }
        std::array<typename Ring::Value, chains> y;
        for (auto& x : y)
            ring.zero(x);
        for (std::size_t k = 0; k < limbs; ++k) {
            for (std::size_t c = 0; c < n; ++c) {
                const mp_limb_t limb = k < mpz_size(z[c]) ? mpz_getlimbn(z[c], static_cast<mp_size_t>(k)) : 0;
                y[c] = ring.fold_digit(y[c], limb & 0xFFFFFFFFu);
                y[c] = ring.fold_digit(y[c], limb >> 32);
            }
        }
        for (std::size_t c = 0; c < n; ++c) {
            const PackedResidues& f = mpz_sgn(z[c]) < 0 ? negative_factors[limbs] : factors[limbs];
            ring.mul(y[c], y[c], Ring::load(f));
            Ring::store(out[i + c], y[c]);
        }
    }
}

// Offsets 0..6: contraction(lower, reversed images), weighted_min(lower,
// reversed images), the two triple sums of the upper window undivided (six
// times the triples; zero unless in.own_triples), the pair sums of the raw
// window with r and d, contraction(upper, mixed images); 7 and 8: the triple
// sums of S4, S3, S2, which are the next septet's 2 and 3. All in Montgomery
// form.
// The raw window is the primitive S4, S3, S2 scaled by their contents, so its
// pair sums come from the running sums of the triple run on S4, S3, S2
// (pairs_from_running_sums): one run gives this septet's pairs and the next
// septet's triples.
//
// Every inner product of a primitive vector with an image is formed once,
// in two walks (passes.hpp): the suffix walk of weighted_min ends on the
// whole contraction matrix of the lower window with the reversed images (so
// the first contraction costs no pass of its own), and of the upper
// window's matrix with the mixed images (X = S3, S2, S1 against r, B r,
// B^2 1) four entries are already there, S2 and S1 against r and B r; the
// other five are summed beside that walk. d = (S3, S2, S1) . r is its first
// row.
template <WideSums Ring>
std::array<typename Ring::Value, septet_values> septet_loop(const Ring& ring, const SeptetResidues& in) {
    using Triple = TripleOf<Ring>;
    const auto& P = in.primitive;
    const Triple lower{P[2], P[1], P[0]};
    const Triple upper{P[3], P[2], P[1]};
    const Triple next_upper{P[4], P[3], P[2]};
    const Triple reversed_images{in.r, in.Br, in.B2r};

    const LowerRun<Ring> lower_run = lower_run_with_dots<Ring>(ring, lower, reversed_images, P[3], in.B2ones);
    const Matrix3Of<Ring>& L = lower_run.run.matrix; // L[i][j] = dot(lower j, reversed image i)
    Matrix3Of<Ring> U; // U[i][j] = dot(upper j, mixed image i)
    U[0][0] = lower_run.dots[0];
    U[1][0] = lower_run.dots[1];
    U[2][0] = lower_run.dots[2];
    U[2][1] = lower_run.dots[3];
    U[2][2] = lower_run.dots[4];
    U[0][1] = L[0][0];
    U[0][2] = L[0][1];
    U[1][1] = L[1][0];
    U[1][2] = L[1][1];
    const typename Ring::Array3& d = U[0];

    typename Ring::Array3 c;
    const auto g = [&in](int j) { return Ring::load(in.contents[static_cast<std::size_t>(j)]); };
    ring.mul(c[0], g(1), g(2));
    ring.mul(c[1], g(0), g(2));
    ring.mul(c[2], g(0), g(1));
    const TripleRun<Ring> next = triple_run_wide<Ring>(ring, next_upper, in.r);
    const auto p = pairs_from_running_sums<Ring>(ring, next.running, c, d);
    std::pair<typename Ring::Value, typename Ring::Value> t;
    if (in.own_triples) {
        TripleRun<Ring> own = triple_run_wide<Ring>(ring, upper, in.r);
        t = {own.first, own.second};
    } else {
        ring.zero(t.first);
        ring.zero(t.second);
    }
    return {determinant<Ring>(ring, L),
            lower_run.run.weighted_min,
            t.first,
            t.second,
            p.first,
            p.second,
            determinant<Ring>(ring, U),
            next.first,
            next.second};
}

// The two triple sums of triple_run_wide alone, in plain residues, so that
// the tests can hold each copy's partly reduced products to their bounds on
// words at the extremes.
using TripleSumLanes = std::array<std::array<std::uint64_t, residue_lanes>, 2>;
template <WideSums Ring>
TripleSumLanes triple_sums_loop(const Ring& ring, const std::array<Residues, 3>& X, Residues w) {
    const TripleRun<Ring> run = triple_run_wide<Ring>(ring, X, w);
    TripleSumLanes out;
    const typename Ring::Value values[2] = {run.first, run.second};
    for (int t = 0; t < 2; ++t) {
        PackedResidues packed;
        Ring::store(packed, ring.plain(values[t]));
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out[t][l] = packed.lane[l];
    }
    return out;
}

// The entry points of the AVX-512 and AVX2 copies (copy.cpp).
void transfer_avx512(const ResidueLanes& ring, Residues v, std::uint64_t q, std::span<PackedResidues> w);
void scale_avx512(const ResidueLanes& ring, Residues v, const PackedResidues& factor,
                  std::span<PackedResidues> out);
SeptetLanes septet_avx512(const ResidueLanes& ring, const SeptetResidues& in);
TripleSumLanes triple_sums_avx512(const ResidueLanes& ring, const std::array<Residues, 3>& X, Residues w);
void reduce_avx512(const ResidueLanes& ring, std::span<const mpz_class> v, Residues factors,
                   Residues negative_factors, std::span<PackedResidues> out);
void transfer_avx2(const ResidueLanes& ring, Residues v, std::uint64_t q, std::span<PackedResidues> w);
void scale_avx2(const ResidueLanes& ring, Residues v, const PackedResidues& factor,
                std::span<PackedResidues> out);
SeptetLanes septet_avx2(const ResidueLanes& ring, const SeptetResidues& in);
TripleSumLanes triple_sums_avx2(const ResidueLanes& ring, const std::array<Residues, 3>& X, Residues w);
void reduce_avx2(const ResidueLanes& ring, std::span<const mpz_class> v, Residues factors,
                 Residues negative_factors, std::span<PackedResidues> out);

} // namespace stagetally

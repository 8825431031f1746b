/*
 * Mirrors a window of exact stages as residues modulo groups of primes. A new group reduces S0 and
 * the fixed images from exact integers, then derives the later slots by repeated transfer and
 * multiplication by inverse contents. Afterwards rotate_window frees slot 4 and advance_window
 * refills it from slot 3, so the two calls alternate with the exact chain. Groups draw primes from
 * one descending family and share one scratch vector. A lane whose prime cannot invert the new
 * content falls back to reduction from the exact window.
 */
#include "stagetally/residue/window.hpp"

#include "stagetally/residue/copies.hpp"

#include <flint/ulong_extras.h>

#include <algorithm>
#include <stdexcept>

namespace stagetally {

std::uint64_t next_prime(PrimeFamily& family) {
    // Odd candidates below 2^30, downwards; the family never runs out in any
    // feasible run (there are millions of primes above 2^29).
    std::uint64_t candidate = family.below - 1;
    if (candidate % 2 == 0)
        --candidate;
    while (!n_is_prime(candidate))
        candidate -= 2;
    // The next search starts below this prime, so no prime is handed out twice, including those a
    // caller rejects.
    family.below = candidate;
    if (candidate < residue_prime_limit / 2)
        throw std::runtime_error("residue primes exhausted");
    return candidate;
}

namespace {

// x mod p in [0, p): mpn_mod_1 reads the limbs of |x| once with GMP's
// fastest division by a single word; a negative x turns its remainder around.
mp_limb_t residue_of(const mpz_class& x, mp_limb_t p) {
    const mpz_srcptr z = x.get_mpz_t();
    const mp_size_t size = static_cast<mp_size_t>(mpz_size(z));
    // Zero has no limbs, and mpn_mod_1 needs at least one. For x = -5 and p = 7 the remainder 5
    // becomes 2; for x = -14 it stays 0, since p - 0 would leave the range.
    const mp_limb_t r = size == 0 ? 0 : mpn_mod_1(mpz_limbs_read(z), size, p);
    return mpz_sgn(z) < 0 && r != 0 ? p - r : r;
}

} // namespace

// Writes lane l alone: resizing to an unchanged length keeps the other lanes, which replace_lane
// relies on.
void reduce_lane(ResidueVector& out, const Vector& v, const ResidueLanes& ring, std::size_t l) {
    out.resize(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i].lane[l] = ring.montgomery(residue_of(v[i], ring.prime[l]), l);
}

void reduce_group(ResidueVector& out, const Vector& v, const ResidueLanes& ring) {
    reduce_residues(ring, v, out);
}

namespace {

// Needs j >= 1 and a scale that is a multiple of the one before it, because mpz_divexact is only
// correct for exact division.
mpz_class content_of(const std::array<Stage, 5>& S, int j) {
    mpz_class g;
    mpz_divexact(g.get_mpz_t(), S[j].scale.get_mpz_t(), S[j - 1].scale.get_mpz_t());
    return g;
}

// Every vector of lane l reduced from the exact window and fixed images.
void reduce_all(ResidueGroup& group, std::size_t l, const std::array<Stage, 5>& S,
                const FixedImages& fixed) {
    const unsigned long p = static_cast<unsigned long>(group.ring.prime[l]);
    // No slot is derived from another here, so no inverse is needed and the prime may even divide
    // a content.
    for (int j = 0; j < 5; ++j) {
        reduce_lane(group.primitive[j], S[j].primitive, group.ring, l);
        if (j > 0)
            group.content[j].lane[l] = group.ring.montgomery(residue_of(content_of(S, j), p), l);
    }
    reduce_lane(group.r, fixed.r, group.ring, l);
    reduce_lane(group.Br, fixed.Br, group.ring, l);
    reduce_lane(group.B2r, fixed.B2r, group.ring, l);
    reduce_lane(group.B2ones, fixed.B2ones, group.ring, l);
}

} // namespace

void add_group(ResidueWindow& window, const std::array<Stage, 5>& S, const FixedImages& fixed) {
    const std::uint64_t q = fixed.r.size() + 1;
    // Entry 0 stays zero, which every prime divides; the divisibility test below therefore starts
    // at entry 1, or it would reject every candidate.
    std::array<mpz_class, 5> content;
    for (int j = 1; j < 5; ++j)
        content[j] = content_of(S, j);
    ResidueGroup group;
    for (std::size_t l = 0; l < residue_lanes; ++l) {
        // A prime that divides a content could not invert it: skipped.
        std::uint64_t p = next_prime(window.family);
        while (std::any_of(content.begin() + 1, content.end(), [p](const mpz_class& g) {
            return mpz_divisible_ui_p(g.get_mpz_t(), static_cast<unsigned long>(p)) != 0;
        }))
            p = next_prime(window.family);
        group.ring.set_prime(l, p);
    }
    // Only S0 is reduced from its exact entries; S1..S4 follow from it as
    // the chain made them, by the transfer and the inverse of each content,
    // which costs a small fraction of reducing every slot.
    reduce_group(group.primitive[0], S[0].primitive, group.ring);
    // Ascending order matters, as each slot is computed from the one before it.
    for (int j = 1; j < 5; ++j) {
        LaneValues inverse;
        for (std::size_t l = 0; l < residue_lanes; ++l) {
            const std::uint64_t p = group.ring.prime[l];
            const std::uint64_t g_mod_p = residue_of(content[j], p);
            group.content[j].lane[l] = group.ring.montgomery(g_mod_p, l);
            // The inverse exists because primes dividing a content were skipped above. With
            // content 3 and p = 7 it is 5, since 15 mod 7 = 1.
            inverse.lane[l] = group.ring.montgomery(n_invmod(g_mod_p, p), l);
        }
        transfer_residues(group.ring, group.primitive[j - 1], q, window.scratch);
        scale_residues(group.ring, window.scratch, inverse, group.primitive[j]);
    }
    reduce_group(group.r, fixed.r, group.ring);
    reduce_group(group.Br, fixed.Br, group.ring);
    reduce_group(group.B2r, fixed.B2r, group.ring);
    reduce_group(group.B2ones, fixed.B2ones, group.ring);
    // Appended only when complete, so running out of primes above leaves the existing groups as
    // they were.
    window.groups.push_back(std::move(group));
}

void replace_lane(ResidueWindow& window, std::size_t g, std::size_t l,
                  const std::array<Stage, 5>& S, const FixedImages& fixed) {
    ResidueGroup& group = window.groups[g];
    // The prime is set first because reduce_all takes both the modulus and the Montgomery
    // conversion from the ring.
    group.ring.set_prime(l, next_prime(window.family));
    reduce_all(group, l, S, fixed);
}

void advance_window(ResidueWindow& window, const std::array<Stage, 5>& S, const FixedImages& fixed,
                    std::uint64_t q) {
    const mpz_class content = content_of(S, 4);
    for (std::size_t g = 0; g < window.groups.size(); ++g) {
        ResidueGroup& group = window.groups[g];
        transfer_residues(group.ring, group.primitive[3], q, window.scratch);
        LaneValues inverse;
        std::vector<std::size_t> divided;
        for (std::size_t l = 0; l < residue_lanes; ++l) {
            const std::uint64_t p = group.ring.prime[l];
            const std::uint64_t g_mod_p = residue_of(content, p);
            group.content[4].lane[l] = group.ring.montgomery(g_mod_p, l);
            if (g_mod_p == 0) {
                divided.push_back(l);
                // Zero has no inverse. The placeholder lets the other lanes be scaled together and
                // leaves zeros in this lane until it is replaced.
                inverse.lane[l] = 0;
            } else {
                inverse.lane[l] = group.ring.montgomery(n_invmod(g_mod_p, p), l);
            }
        }
        scale_residues(group.ring, window.scratch, inverse, group.primitive[4]);
        // Must follow the scaling, which writes every lane of slot 4 and would overwrite the fresh
        // residues with values made under the old prime.
        for (std::size_t l : divided)
            replace_lane(window, g, l, S, fixed);
        if (!divided.empty())
            group.triples.ready = false;
    }
}

void rotate_window(ResidueWindow& window) {
    for (ResidueGroup& group : window.groups) {
        for (int j = 0; j < 4; ++j) {
            // Swapping passes the oldest vector up to slot 4, where the next advance reuses its
            // storage. content[4] keeps its old value until then.
            std::swap(group.primitive[j], group.primitive[j + 1]);
            group.content[j] = group.content[j + 1];
        }
        // Clearing pending afterwards means sums stay ready for one rotation only, unless a new
        // set is made.
        group.triples.ready = group.triples.pending;
        group.triples.pending = false;
    }
}

// Lane l of group g has the flat index g * residue_lanes + l, so this is also the length of a
// residue array for one numerator.
std::size_t lane_count(const ResidueWindow& window) {
    return window.groups.size() * residue_lanes;
}

} // namespace stagetally

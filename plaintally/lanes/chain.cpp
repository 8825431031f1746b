#include "plaintally/lanes/chain.hpp"

#include <flint/ulong_extras.h>

#include <algorithm>
#include <stdexcept>

namespace plaintally {

std::uint64_t next_modulus(ModChain& chain, const Vector& pivots, std::uint64_t span) {
    for (;;) {
        chain.last_prime = n_nextprime(chain.last_prime, 1);
        if (chain.last_prime >= lane_modulus_limit)
            throw std::runtime_error("residue primes exhausted");
        const unsigned long m = static_cast<unsigned long>(chain.last_prime);
        if (span % m != 0 && std::none_of(pivots.begin(), pivots.end(),
                         [m](const mpz_class& x) { return mpz_divisible_ui_p(x.get_mpz_t(), m); }))
            return chain.last_prime;
    }
}

LaneVector lanes_of(const Lanes& lanes, const Vector& v) {
    LaneVector out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const mpz_srcptr x = v[i].get_mpz_t();
        // An entry of one word below 2^32 (the pivots, the ramp) goes into
        // Montgomery form without a division.
        const bool small = mpz_sgn(x) >= 0 && mpz_sizeinbase(x, 2) <= 32;
        for (std::size_t l = 0; l < lane_count; ++l)
            out[i].r[l] = lanes.to_lane(
                small ? mpz_get_ui(x) : mpz_fdiv_ui(x, static_cast<unsigned long>(lanes.modulus[l])), l);
    }
    return out;
}

ModGroup chain_group(ModChain& chain, const Weights& weights, std::uint64_t q, std::uint64_t k) {
    ModGroup group;
    const Lanes& lanes = group.lanes;
    for (std::size_t l = 0; l < lane_count; ++l)
        group.lanes.set_modulus(l, next_modulus(chain, weights.w, q));
    const std::size_t length = weights.w.size();
    // The other weights are transfers of w and of the ones vector, and the
    // transfer on residues is the exact one reduced: they come from w's
    // residues without reducing a single exact entry.
    group.w = lanes_of(lanes, weights.w);
    dirichlet_lanes(lanes, group.w, q, group.Bw);
    dirichlet_lanes(lanes, group.Bw, q, group.B2w);
    LaneVector current(length), next;
    for (std::size_t l = 0; l < lane_count; ++l) {
        const std::uint32_t one = lanes.to_lane(1, l);
        for (LaneWord& x : current)
            x.r[l] = one;
    }
    dirichlet_lanes(lanes, current, q, next);
    dirichlet_lanes(lanes, next, q, group.B2ones);
    // The pivots are the entries of w; next_modulus kept every one of them
    // invertible.
    inverses_lanes(lanes, group.w, group.pivot_inverses);
    // The ramp, then k transfers divided by q (their level loops have no
    // product), q^k to put back what they took off: R0 = B^k(ramp). The
    // slots R1 .. R4 take the transfer itself.
    LaneWord span_inverse, span_power;
    for (std::size_t l = 0; l < lane_count; ++l) {
        const std::uint64_t span = lanes.to_lane(q, l); // not 0: next_modulus passed over divisors of q
        span_inverse.r[l] = static_cast<std::uint32_t>(lanes.inverse(span, l));
        span_power.r[l] = static_cast<std::uint32_t>(lanes.power(span, k, l));
    }
    for (std::size_t i = 0; i < length; ++i)
        for (std::size_t l = 0; l < lane_count; ++l)
            current[i].r[l] = lanes.to_lane(i + 1, l);
    for (std::uint64_t j = 0; j < k; ++j) {
        dirichlet_over_span_lanes(lanes, current, q, span_inverse, next);
        std::swap(current, next);
    }
    scaled_lanes(lanes, current, span_power, group.R[0]);
    for (std::size_t j = 1; j < group.R.size(); ++j)
        dirichlet_lanes(lanes, group.R[j - 1], q, group.R[j]);
    return group;
}

void extend_chain(ModChain& chain, std::uint64_t q) {
    for (ModGroup& group : chain.groups)
        dirichlet_lanes(group.lanes, group.R[3], q, group.R[4]);
}

void shift_chain(ModChain& chain) {
    for (ModGroup& group : chain.groups)
        std::rotate(group.R.begin(), group.R.begin() + 1, group.R.end());
}

} // namespace plaintally

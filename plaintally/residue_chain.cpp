/*
 * Carries the vectors B^j(ramp) in residues, with a different prime in each lane of a group.
 * chain_group draws fresh primes, reduces the weights and fills a window R of five successive
 * vectors. From then on shift_chain and extend_chain move all groups forward together: after a
 * shift, slot 4 holds the retired vector until extend_chain overwrites it from slot 3.
 */
#include "plaintally/residue_chain.hpp"

#include <flint/ulong_extras.h>

#include <algorithm>
#include <stdexcept>

namespace plaintally {

// The search resumes above last_prime, so a chain does not hand out the same prime twice. A prime
// that divides a pivot is passed over, because that pivot would have no inverse: after 3, with a
// pivot of 10, 5 is skipped and 7 returned. A zero pivot is divisible by every prime and so ends
// in the exception.
std::uint64_t next_modulus(ModChain& chain, const Vector& pivots) {
    for (;;) {
        chain.last_prime = n_nextprime(chain.last_prime, 1);
        if (chain.last_prime >= (std::uint64_t{1} << 30))
            throw std::runtime_error("residue primes exhausted");
        const unsigned long m = static_cast<unsigned long>(chain.last_prime);
        if (std::none_of(pivots.begin(), pivots.end(),
                         [m](const mpz_class& x) { return mpz_divisible_ui_p(x.get_mpz_t(), m); }))
            return chain.last_prime;
    }
}

// mpz_fdiv_ui rounds the quotient down, so a negative entry still gets a remainder in 0..m-1: -1
// modulo 7 becomes 6.
LaneVector lanes_of(const Lanes& lanes, const Vector& v) {
    LaneVector out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t l = 0; l < lane_count; ++l)
            out[i].r[l] = lanes.to_lane(
                mpz_fdiv_ui(v[i].get_mpz_t(), static_cast<unsigned long>(lanes.modulus[l])), l);
    return out;
}

ModGroup chain_group(ModChain& chain, const Weights& weights, std::uint64_t q, std::uint64_t k) {
    ModGroup group;
    for (std::size_t l = 0; l < lane_count; ++l)
        group.lanes.set_modulus(l, next_modulus(chain, weights.w));
    group.w = lanes_of(group.lanes, weights.w);
    group.Bw = lanes_of(group.lanes, weights.Bw);
    group.B2w = lanes_of(group.lanes, weights.B2w);
    group.B2ones = lanes_of(group.lanes, weights.B2ones);
    const std::size_t length = weights.w.size();
    group.pivot_inverses.resize(length);
    for (std::size_t i = 0; i < length; ++i)
        for (std::size_t l = 0; l < lane_count; ++l) {
            const std::uint64_t m = group.lanes.modulus[l];
            const std::uint64_t pivot = mpz_fdiv_ui(weights.w[i].get_mpz_t(), static_cast<unsigned long>(m));
            // The inverse exists because next_modulus rejected the primes dividing an entry of
            // this same weights.w.
            group.pivot_inverses[i].r[l] = group.lanes.to_lane(n_invmod(pivot, m), l);
        }
    // The ramp, then k + 4 transfers: the slots take B^k .. B^(k+4).
    LaneVector current(length), next;
    for (std::size_t i = 0; i < length; ++i)
        for (std::size_t l = 0; l < lane_count; ++l)
            current[i].r[l] = group.lanes.to_lane((i + 1) % group.lanes.modulus[l], l);
    // For k = 2, j runs from 0 to 6 and passes 2 to 6 fill slots 0 to 4; the second test omits a
    // transfer after the last slot.
    for (std::uint64_t j = 0; j <= k + 4; ++j) {
        if (j >= k)
            group.R[j - k] = current;
        if (j < k + 4) {
            dirichlet_lanes(group.lanes, current, q, next);
            std::swap(current, next);
        }
    }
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

#include "stagetally/residue/route.hpp"

#include "stagetally/residue/copies.hpp"
#include "stagetally/sums.hpp"

#include <algorithm>
#include <stdexcept>

namespace stagetally {

namespace {

// Enough groups that the primes of all but the last exceed twice 2^bits;
// the reconstruction is rebuilt when they changed.
void provide_primes(ResidueState& state, const std::array<Stage, 5>& S, const FixedImages& fixed,
                    std::size_t bits) {
    ResidueWindow& window = state.window;
    // A product of at least 2^(bits+2) exceeds 2 * 2^bits, hence twice every
    // numerator: the symmetric remainder is the numerator itself.
    const auto crt_primes = [&window] {
        std::vector<mp_limb_t> primes;
        for (std::size_t g = 0; g + 1 < window.groups.size(); ++g)
            for (std::size_t l = 0; l < residue_lanes; ++l)
                primes.push_back(window.groups[g].ring.prime[l]);
        return primes;
    };
    // The product is formed again only when groups were added (or a lane
    // replaced); the tree of the reconstruction once the primes are settled.
    std::vector<mp_limb_t> primes = crt_primes();
    std::size_t have = primes == state.basis.primes ? state.basis.bits : product_bits(primes);
    while (window.groups.size() < 2 || have < bits + 3) {
        add_group(window, S, fixed);
        primes = crt_primes();
        have = product_bits(primes);
    }
    if (primes == state.basis.primes)
        return;
    // Groups that joined since the tree was built are appended by Garner
    // steps, each costing about two passes over the value's limbs a prime
    // and value; the tree is rebuilt once they would be more than half as
    // many as its own primes, or when a lane under it was replaced.
    CrtBasis& basis = state.basis;
    const bool appended = basis.tree_primes > 0 && primes.size() > basis.primes.size() &&
                          std::equal(basis.primes.begin(), basis.primes.end(), primes.begin());
    if (appended && 2 * (primes.size() - basis.tree_primes) <= basis.tree_primes) {
        const std::vector<mp_limb_t> more(
            primes.begin() + static_cast<std::ptrdiff_t>(basis.primes.size()), primes.end());
        basis = extended_crt_basis(std::move(basis), more);
    } else
        basis = crt_basis(std::move(primes));
}

} // namespace

void track_window_norms(ResidueState& state, const std::array<Stage, 5>& S, const FixedImages& fixed) {
    if (!state.images)
        state.images = image_norms(fixed);
    state.norms = state.norms_started ? next_window_norms(state.norms, S, *state.images)
                                      : exact_window_norms(S);
    state.norms_started = true;
    state.norms_current = true;
}

std::array<mpz_class, 7> septet_numerators_by_residues(ResidueState& state,
                                                       const std::array<Stage, 5>& S,
                                                       const FixedImages& fixed) {
    if (!state.images)
        state.images = image_norms(fixed);
    const WindowNorms norms = state.norms_current ? state.norms : exact_window_norms(S);
    state.norms_current = false;
    const std::size_t proven =
        std::min(numerator_bound_bits(S, fixed), exterior_bound_bits(norms, *state.images));
    state.bound_bits = proven;
    const std::size_t bits = proven > state.settings.bound_shortfall
                                 ? proven - state.settings.bound_shortfall
                                 : 1;
    provide_primes(state, S, fixed, bits);

    std::vector<ResidueGroup>& groups = state.window.groups;
    const std::size_t crt_lanes = state.basis.primes.size();
    std::array<std::vector<mp_limb_t>, 7>& residues = state.residues;
    for (auto& r : residues)
        r.resize(lane_count(state.window));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto values = septet_residues(groups[g]);
        for (int i = 0; i < 7; ++i)
            for (std::size_t l = 0; l < residue_lanes; ++l)
                residues[i][g * residue_lanes + l] = values[i][l];
    }

    std::array<mpz_class, 7> N;
    const ResidueGroup& spare = groups.back();
    for (int i = 0; i < 7; ++i) {
        N[i] = symmetric_crt(state.basis, residues[i].data());
        for (std::size_t l = 0; l < residue_lanes; ++l)
            if (mpz_fdiv_ui(N[i].get_mpz_t(), static_cast<unsigned long>(spare.ring.prime[l])) !=
                residues[i][crt_lanes + l])
                throw std::runtime_error("residue reconstruction mismatch");
    }
    auto [t1, t2] = sixths({std::move(N[2]), std::move(N[3])});
    N[2] = std::move(t1);
    N[3] = std::move(t2);
    return N;
}

void advance_residues(ResidueState& state, const std::array<Stage, 5>& S, const FixedImages& fixed,
                      std::uint64_t q) {
    track_window_norms(state, S, fixed);
    if (!state.window.groups.empty())
        advance_window(state.window, S, fixed, q);
}

void rotate_residues(ResidueState& state) { rotate_window(state.window); }

} // namespace stagetally

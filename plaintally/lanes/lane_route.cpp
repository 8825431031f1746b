/*
 * Holds a replay's exact weights, bounds and residue chain in one LaneRoute and turns them into
 * exact numerators septet by septet. Set-up leaves the chain without groups; they join while the
 * numerators are being rebuilt, as many as the proven bound asks for. Each group evaluates the
 * seven numerators on its own primes, all groups but the last feed the rebuild, and the last one
 * checks the result. Within a septet the order is extend, rebuild, shift.
 */
#include "plaintally/lanes/lane_route.hpp"

#include "plaintally/exact_arithmetic.hpp"
#include "plaintally/lanes/size_bound.hpp"
#include "plaintally/sums.hpp"

#include <algorithm>
#include <stdexcept>

namespace plaintally {

namespace {

std::vector<std::uint64_t> rebuild_moduli(const ModChain& chain) {
    std::vector<std::uint64_t> moduli;
    // Written as g + 1 < size so that an empty chain does not wrap below zero. The last group is
    // left out as the spare; once another group joins, its primes count too.
    for (std::size_t g = 0; g + 1 < chain.groups.size(); ++g)
        for (std::size_t l = 0; l < lane_count; ++l)
            moduli.push_back(chain.groups[g].lanes.modulus[l]);
    return moduli;
}

SeptetLaneInputs inputs_of(const ModGroup& group) {
    SeptetLaneInputs in;
    for (int j = 0; j < 5; ++j)
        in.R[j] = group.R[j];
    in.w = group.w;
    in.Bw = group.Bw;
    in.B2w = group.B2w;
    in.B2ones = group.B2ones;
    in.pivot_inverses = group.pivot_inverses;
    return in;
}

} // namespace

LaneRoute lane_route_for(std::uint64_t q, const ReplaySettings& settings) {
    const std::size_t length = static_cast<std::size_t>(q - 1);
    LaneRoute route;
    route.q = q;
    route.settings = settings;
    Vector& w = route.weights.w;
    w.resize(length);
    // For q = 5 this gives 4, 3, 2, 1: each entry is positive, as the pivot check below requires.
    for (std::size_t i = 0; i < length; ++i)
        w[i] = static_cast<unsigned long>(length - i);
    route.weights.Bw = dirichlet(w, q);
    route.weights.B2w = dirichlet(route.weights.Bw, q);
    route.weights.B2ones = dirichlet(dirichlet(Vector(length, 1), q), q);
    for (const mpz_class& pivot : w)
        BigIntegers::check_pivot(pivot);
    route.rho = transfer_row_sum(q);
    route.chain_bound = static_cast<unsigned long>(q - 1); // the ramp's largest entry
    route.wedge = wedge_bound_for(route.weights, q);
    return route;
}

void extend_lane_chain(LaneRoute& route) {
    extend_chain(route.chain, route.q);
}

std::size_t proven_numerator_bits(const LaneRoute& route) {
    const std::size_t row_sums = numerator_bits(route.weights, route.rho, route.chain_bound);
    return route.wedge.available ? std::min(row_sums, wedge_numerator_bits(route.wedge)) : row_sums;
}

std::array<mpz_class, 7> rebuilt_numerators(LaneRoute& route) {
    const std::size_t proven = proven_numerator_bits(route);
    // A shortfall as large as the bound would wrap the unsigned difference, so 1 stands in.
    const std::size_t bits =
        proven > route.settings.bound_shortfall ? proven - route.settings.bound_shortfall : 1;
    // The symmetric remainder modulo M is the numerator itself once
    // M > 2 |numerator|, which M >= 2^(bits+1) guarantees; a product of
    // bit length bits + 2 is at least that.
    ModChain& chain = route.chain;
    // The reconstruction is prepared once the moduli are settled, not for
    // every group added on the way.
    std::vector<std::uint64_t> moduli = rebuild_moduli(chain);
    std::size_t have = moduli == route.rebuilder.moduli ? route.rebuilder.modulus_bits : moduli_bits(moduli);
    // Two groups are the least that leave one to rebuild from and one to check with. Eight primes
    // between 2^29 and 2^30 give 233 to 240 bits, so a need of 500 bits takes three groups plus
    // the spare.
    while (chain.groups.size() < 2 || have < bits + 2) {
        // The new group arrives with R0 to R4 already formed for this septet, so it needs no
        // extend_chain.
        chain.groups.push_back(chain_group(chain, route.weights, route.q, route.septet));
        moduli = rebuild_moduli(chain);
        have = moduli_bits(moduli);
    }
    if (moduli != route.rebuilder.moduli)
        route.rebuilder = rebuilder_grown_to(std::move(route.rebuilder), std::move(moduli));

    // Where the spare's residues start in each list: 16 with three groups.
    const std::size_t used = route.rebuilder.moduli.size();
    std::array<std::vector<std::uint64_t>, 7> residues;
    for (auto& r : residues)
        r.reserve(chain.groups.size() * lane_count);
    for (const ModGroup& group : chain.groups) {
        const NumeratorLanes lanes = septet_lanes(group.lanes, inputs_of(group));
        for (int i = 0; i < 7; ++i)
            residues[i].insert(residues[i].end(), lanes[i].begin(), lanes[i].end());
    }
    std::array<mpz_class, 7> N;
    const ModGroup& spare = chain.groups.back();
    for (int i = 0; i < 7; ++i) {
        const std::vector<std::uint64_t> rebuilt_from(residues[i].begin(), residues[i].begin() + used);
        N[i] = rebuild(route.rebuilder, rebuilt_from);
        // Numerators may be negative; mpz_fdiv_ui rounds down, so its remainder lies in [0, m)
        // like the residue: -1 modulo 7 gives 6.
        for (std::size_t l = 0; l < lane_count; ++l)
            if (mpz_fdiv_ui(N[i].get_mpz_t(), static_cast<unsigned long>(spare.lanes.modulus[l])) !=
                residues[i][used + l])
                throw std::runtime_error("residue reconstruction mismatch");
    }
    // Divided after the check, because the spare's residues belong to the undivided triple sums.
    auto [t0, t1] = divided_by_six({std::move(N[2]), std::move(N[3])});
    N[2] = std::move(t0);
    N[3] = std::move(t1);
    return N;
}

// Chain, bounds and septet number must advance together: a group joining later starts from
// route.septet and has to match those already there. R4 is stale until the next extend_lane_chain.
void shift_lane_chain(LaneRoute& route) {
    shift_chain(route.chain);
    route.chain_bound *= route.rho;
    next_wedge_bound(route.wedge);
    ++route.septet;
}

} // namespace plaintally

#include "plaintally/septet.hpp"

#include "plaintally/size_bound.hpp"

#include <algorithm>
#include <stdexcept>

namespace plaintally {

std::array<mpz_class, 7> septet_numerators(const Window& R, const Vector& w, const Vector& Bw,
                                           const Vector& B2w, const Vector& B2ones) {
    const VectorTriple lower{R[2], R[1], R[0]};
    const VectorTriple upper{R[3], R[2], R[1]};
    const VectorTriple ahead{R[4], R[3], R[2]};
    const VectorTriple weights{w, Bw, B2w};
    const VectorTriple mixed{w, Bw, B2ones};

    // The inner products are those of upper, one transfer behind the triple
    // the pair sum walks.
    const Array3 I{inner(R[3], w), inner(R[2], w), inner(R[1], w)};
    auto [t0, t1] = ordered_triple(upper, w);
    auto [p0, p1] = ordered_pair(ahead, w, I);
    mpz_class c0 = cb(lower, weights);
    mpz_class m0 = minimum_weighted(lower, weights);
    mpz_class c1 = cb(upper, mixed);
    return {std::move(c0), std::move(m0), std::move(t0), std::move(t1),
            std::move(p0), std::move(p1), std::move(c1)};
}

std::array<mpz_class, 7> septet_denominators(const mpz_class& P, std::uint64_t q) {
    const unsigned long span = static_cast<unsigned long>(q);
    mpz_class down, up, up2;
    mpz_tdiv_q_ui(down.get_mpz_t(), P.get_mpz_t(), span); // exact: P is a power of q
    mpz_mul_ui(up.get_mpz_t(), P.get_mpz_t(), span);
    mpz_mul_ui(up2.get_mpz_t(), up.get_mpz_t(), span);
    return {P, P, down, down, up, up, up2};
}

namespace {

std::vector<std::uint64_t> rebuild_moduli(const ModChain& chain) {
    std::vector<std::uint64_t> moduli;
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

std::size_t proven_numerator_bits(const LaneRoute& route) {
    const std::size_t row_sums = numerator_bits(route.weights, route.rho, route.chain_bound);
    return route.wedge.available ? std::min(row_sums, wedge_numerator_bits(route.wedge)) : row_sums;
}

std::array<mpz_class, 7> septet_numerators_on_lanes(LaneRoute& route, std::uint64_t q,
                                                    std::uint64_t k) {
    const std::size_t proven = proven_numerator_bits(route);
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
    while (chain.groups.size() < 2 || have < bits + 2) {
        chain.groups.push_back(chain_group(chain, route.weights, q, k));
        moduli = rebuild_moduli(chain);
        have = moduli_bits(moduli);
    }
    if (moduli != route.rebuilder.moduli)
        route.rebuilder = rebuilder_grown_to(std::move(route.rebuilder), std::move(moduli));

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
        for (std::size_t l = 0; l < lane_count; ++l)
            if (mpz_fdiv_ui(N[i].get_mpz_t(), static_cast<unsigned long>(spare.lanes.modulus[l])) !=
                residues[i][used + l])
                throw std::runtime_error("residue reconstruction mismatch");
    }
    auto [t0, t1] = divided_by_six({std::move(N[2]), std::move(N[3])});
    N[2] = std::move(t0);
    N[3] = std::move(t1);
    return N;
}

void next_chain_bound(LaneRoute& route) {
    route.chain_bound *= route.rho;
    next_wedge_bound(route.wedge);
}

} // namespace plaintally

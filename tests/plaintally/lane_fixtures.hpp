#pragma once
// What the residue-route tests of plaintally share: lanes on the first
// moduli that divide none of the pivots, and the weights of an alphabet.
#include "plaintally/lanes/chain.hpp"
#include "plaintally/lanes/lane_route.hpp"
#include "plaintally/lanes/size_bound.hpp"
#include "plaintally/septet.hpp"
#include "plaintally/transfer.hpp"

#include <cstdint>

namespace plaintally_test {

inline plaintally::Lanes first_lanes(const plaintally::Vector& pivots) {
    plaintally::ModChain chain;
    plaintally::Lanes lanes;
    for (std::size_t l = 0; l < plaintally::lane_count; ++l)
        lanes.set_modulus(l, plaintally::next_modulus(chain, pivots));
    return lanes;
}

// The weights of alphabet q - 3: w = (q - 1, ..., 1), B w, B^2 w, B^2 1.
inline plaintally::Weights weights_of(std::uint64_t q) {
    using plaintally::dirichlet;
    plaintally::Weights weights;
    weights.w.resize(q - 1);
    for (std::size_t i = 0; i < q - 1; ++i)
        weights.w[i] = static_cast<unsigned long>(q - 1 - i);
    weights.Bw = dirichlet(weights.w, q);
    weights.B2w = dirichlet(weights.Bw, q);
    weights.B2ones = dirichlet(dirichlet(plaintally::Vector(q - 1, 1), q), q);
    return weights;
}

} // namespace plaintally_test

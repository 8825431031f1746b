#pragma once
// How large a septet numerator of plaintally can be, proven from the row
// sums of the transfer, so that enough primes are taken to rebuild it.
#include "plaintally/residue_chain.hpp"

#include <cstddef>
#include <cstdint>

namespace plaintally {

// The largest row sum of the transfer with span q, max_j q (j+1)(q-j-1)/2:
// |B v|_inf <= this times |v|_inf.
mpz_class transfer_row_sum(std::uint64_t q);

// b with |numerator| < 2^b for every numerator of septet k (the triple sums
// six times over, undivided). Derivation beside the code.
std::size_t numerator_bits(const Weights& weights, std::uint64_t q, std::uint64_t k);

} // namespace plaintally

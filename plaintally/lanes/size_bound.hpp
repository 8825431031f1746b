#pragma once
// How large a septet numerator of plaintally can be, proven from the row
// sums of the transfer, so that enough primes are taken to rebuild it.
#include "plaintally/lanes/chain.hpp"

#include <cstddef>
#include <cstdint>

namespace plaintally {

// The largest row sum of the transfer with span q, max_j q (j+1)(q-j-1)/2:
// |B v|_inf <= this times |v|_inf.
mpz_class transfer_row_sum(std::uint64_t q);

// b with |numerator| < 2^b for every numerator of the septet whose chain
// starts at B^k(ramp) (the triple sums six times over, undivided), given
// chain_bound = rho^k (q-1) >= |B^k(ramp)|_inf and rho = transfer_row_sum(q).
// Derivation beside the code.
std::size_t numerator_bits(const Weights& weights, const mpz_class& rho, const mpz_class& chain_bound);

} // namespace plaintally

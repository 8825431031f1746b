#pragma once
// Exact integers from their residues by the Chinese remainder theorem, with
// FLINT's product-tree reconstruction.
#include <flint/fmpz.h>
#include <gmpxx.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace stagetally {

// The primes of one reconstruction and FLINT's precomputed tree over them.
struct CrtBasis {
    std::vector<mp_limb_t> primes;
    std::shared_ptr<fmpz_comb_struct> comb;
    std::shared_ptr<fmpz_comb_temp_struct> scratch;
    std::size_t bits = 0; // bit length of the product of the primes
};

CrtBasis crt_basis(std::vector<mp_limb_t> primes);

// The x with x = residues[i] mod primes[i] for every i and
// -M/2 < x <= M/2, M the product of the primes: the integer itself whenever
// its absolute value is below M/2.
// residues holds (at least) one residue per prime of the basis, in order.
mpz_class symmetric_crt(const CrtBasis& basis, const mp_limb_t* residues);

// The bit length of the product of the primes.
std::size_t product_bits(const std::vector<mp_limb_t>& primes);

} // namespace stagetally

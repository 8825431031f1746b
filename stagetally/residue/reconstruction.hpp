#pragma once
// Exact integers from their residues by the Chinese remainder theorem, with
// FLINT's product-tree reconstruction.
#include <flint/fmpz.h>
#include <gmpxx.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace stagetally {

// The primes of one reconstruction: the first tree_primes under FLINT's
// precomputed product tree, the rest added one at a time by Garner steps
// (extended_crt_basis), so that a basis grows as groups join without the
// tree being built again.
struct CrtBasis {
    std::vector<mp_limb_t> primes;
    std::size_t tree_primes = 0;
    std::shared_ptr<fmpz_comb_struct> comb;
    std::shared_ptr<fmpz_comb_temp_struct> scratch;
    // For each prime past the tree, p_i: the product M_i of all primes
    // before it, and M_i^-1 mod p_i.
    std::vector<mpz_class> garner_moduli;
    std::vector<mp_limb_t> garner_inverses;
    mpz_class modulus;    // the product of all the primes
    std::size_t bits = 0; // its bit length
};

// A basis with every prime under the tree.
CrtBasis crt_basis(std::vector<mp_limb_t> primes);

// basis with the primes more appended (distinct from its own), as Garner
// steps: the tree is kept.
CrtBasis extended_crt_basis(CrtBasis basis, const std::vector<mp_limb_t>& more);

// The x with x = residues[i] mod primes[i] for every i and
// -M/2 < x <= M/2, M the product of the primes: the integer itself whenever
// its absolute value is below M/2.
// residues holds (at least) one residue per prime of the basis, in order.
mpz_class symmetric_crt(const CrtBasis& basis, const mp_limb_t* residues);

// The bit length of the product of the primes.
std::size_t product_bits(const std::vector<mp_limb_t>& primes);

} // namespace stagetally

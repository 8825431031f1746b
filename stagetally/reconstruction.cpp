/*
 * Builds FLINT's product tree over a list of primes once, then uses it to turn residue arrays into
 * signed integers. Each reconstruction writes to the basis's scratch, which copies of the basis
 * share, so such calls must not run concurrently.
 */
#include "stagetally/reconstruction.hpp"

namespace stagetally {

CrtBasis crt_basis(std::vector<mp_limb_t> primes) {
    CrtBasis basis;
    basis.primes = std::move(primes);
    basis.comb = std::shared_ptr<fmpz_comb_struct>(new fmpz_comb_struct, [](fmpz_comb_struct* c) {
        fmpz_comb_clear(c);
        delete c;
    });
    // The comb keeps a pointer to the prime array, so the vector must already hold it.
    fmpz_comb_init(basis.comb.get(), basis.primes.data(), static_cast<slong>(basis.primes.size()));
    basis.scratch = std::shared_ptr<fmpz_comb_temp_struct>(new fmpz_comb_temp_struct,
                                                           [](fmpz_comb_temp_struct* t) {
                                                               fmpz_comb_temp_clear(t);
                                                               delete t;
                                                           });
    fmpz_comb_temp_init(basis.scratch.get(), basis.comb.get());
    basis.bits = product_bits(basis.primes);
    return basis;
}

mpz_class symmetric_crt(const CrtBasis& basis, const mp_limb_t* residues) {
    fmpz_t x;
    fmpz_init(x);
    // The final 1 asks for the signed representative: residues 2, 4 modulo 3, 5 give -1, not 14.
    fmpz_multi_CRT_ui(x, residues, basis.comb.get(), basis.scratch.get(), 1);
    mpz_class result;
    fmpz_get_mpz(result.get_mpz_t(), x);
    fmpz_clear(x);
    return result;
}

std::size_t product_bits(const std::vector<mp_limb_t>& primes) {
    mpz_class product = 1;
    for (mp_limb_t p : primes)
        mpz_mul_ui(product.get_mpz_t(), product.get_mpz_t(), p);
    // Exact for base 2: primes 3, 5 give 15, hence 4.
    return mpz_sizeinbase(product.get_mpz_t(), 2);
}

} // namespace stagetally

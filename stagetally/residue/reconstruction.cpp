/*
 * Turns residues into one exact signed integer in two stages, which a basis records in order. A
 * first batch of primes goes under a FLINT product tree; each prime added later gets a stored
 * modulus and inverse for one Garner step. Reconstruction runs the tree, then the steps in the
 * order they were appended, and centres the result last. Copies of a basis share the tree and its
 * scratch space, which reconstruction writes to even through a const basis, so calls that share it
 * must not overlap.
 */
#include "stagetally/residue/reconstruction.hpp"

#include <flint/ulong_extras.h>

namespace stagetally {

CrtBasis crt_basis(std::vector<mp_limb_t> primes) {
    CrtBasis basis;
    basis.primes = std::move(primes);
    basis.tree_primes = basis.primes.size();
    basis.comb = std::shared_ptr<fmpz_comb_struct>(new fmpz_comb_struct, [](fmpz_comb_struct* c) {
        fmpz_comb_clear(c);
        delete c;
    });
    fmpz_comb_init(basis.comb.get(), basis.primes.data(), static_cast<slong>(basis.primes.size()));
    basis.scratch = std::shared_ptr<fmpz_comb_temp_struct>(new fmpz_comb_temp_struct,
                                                           [](fmpz_comb_temp_struct* t) {
                                                               fmpz_comb_temp_clear(t);
                                                               delete t;
                                                           });
    // The scratch is sized from the tree, so the tree must be initialised first.
    fmpz_comb_temp_init(basis.scratch.get(), basis.comb.get());
    basis.modulus = 1;
    for (mp_limb_t p : basis.primes)
        mpz_mul_ui(basis.modulus.get_mpz_t(), basis.modulus.get_mpz_t(), p);
    basis.bits = mpz_sizeinbase(basis.modulus.get_mpz_t(), 2);
    return basis;
}

CrtBasis extended_crt_basis(CrtBasis basis, const std::vector<mp_limb_t>& more) {
    for (mp_limb_t p : more) {
        // M mod p and the stored M must be taken before modulus is multiplied by p. With modulus
        // 15 and p = 11, M mod p is 4 and its inverse 3, as 12 = 1 mod 11. A prime already in the
        // basis would give 0, which has no inverse.
        const mp_limb_t M_mod_p = mpz_fdiv_ui(basis.modulus.get_mpz_t(), p);
        basis.garner_moduli.push_back(basis.modulus);
        basis.garner_inverses.push_back(n_invmod(M_mod_p, p));
        basis.primes.push_back(p);
        mpz_mul_ui(basis.modulus.get_mpz_t(), basis.modulus.get_mpz_t(), p);
    }
    basis.bits = mpz_sizeinbase(basis.modulus.get_mpz_t(), 2);
    return basis;
}

// With 3 and 5 under the tree and 11 appended, residues 1, 3, 9 give 13 from the tree. 13 is 2 mod
// 11, the difference 7 times the inverse 3 gives t = 10, and 13 + 15 * 10 = 163. Twice that
// exceeds 165, so the result is -2.
mpz_class symmetric_crt(const CrtBasis& basis, const mp_limb_t* residues) {
    const bool garner = !basis.garner_inverses.empty();
    fmpz_t x;
    fmpz_init(x);
    // With Garner steps to follow, the tree gives the remainder in [0, M_0);
    // each step keeps x in [0, M_i p_i): x + M_i t with t the residue that
    // makes x right modulo p_i, t < p_i.
    fmpz_multi_CRT_ui(x, residues, basis.comb.get(), basis.scratch.get(), garner ? 0 : 1);
    mpz_class result;
    fmpz_get_mpz(result.get_mpz_t(), x);
    fmpz_clear(x);
    if (!garner)
        return result;
    for (std::size_t i = 0; i < basis.garner_inverses.size(); ++i) {
        const mp_limb_t p = basis.primes[basis.tree_primes + i];
        const mp_limb_t have = mpz_fdiv_ui(result.get_mpz_t(), p);
        const mp_limb_t want = residues[basis.tree_primes + i];
        const mp_limb_t difference = want >= have ? want - have : want + p - have;
        const mp_limb_t t = n_mulmod2_preinv(difference, basis.garner_inverses[i], p, n_preinvert_limb(p));
        mpz_addmul_ui(result.get_mpz_t(), basis.garner_moduli[i].get_mpz_t(), t);
    }
    // x in [0, M) with M odd: above M/2 it stands for x - M.
    mpz_class twice = result;
    mpz_mul_2exp(twice.get_mpz_t(), twice.get_mpz_t(), 1);
    if (twice > basis.modulus)
        result -= basis.modulus;
    return result;
}

// An empty list gives the product 1 and so the length 1; 3, 5 and 7 give 105 and so 7.
std::size_t product_bits(const std::vector<mp_limb_t>& primes) {
    mpz_class product = 1;
    for (mp_limb_t p : primes)
        mpz_mul_ui(product.get_mpz_t(), product.get_mpz_t(), p);
    return mpz_sizeinbase(product.get_mpz_t(), 2);
}

} // namespace stagetally

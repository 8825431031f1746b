/*
 * Turns residues back into signed integers with FLINT's Chinese remaindering. The costly part,
 * done by rebuilder_for, depends on the moduli alone; rebuild then applies the stored program to
 * one residue vector per call. FLINT's integers sit in self-clearing arrays, because rebuilder_for
 * can throw while it holds them.
 */
#include "plaintally/rebuild.hpp"

#include <stdexcept>

namespace plaintally {

namespace {

// A vector of fmpz that clears itself.
struct FmpzArray {
    std::vector<fmpz> v;
    explicit FmpzArray(std::size_t n) : v(n) {
        for (fmpz& x : v)
            fmpz_init(&x);
    }
    ~FmpzArray() {
        for (fmpz& x : v)
            fmpz_clear(&x);
    }
    // A copy would share the same fmpz handles and clear them a second time.
    FmpzArray(const FmpzArray&) = delete;
    FmpzArray& operator=(const FmpzArray&) = delete;
};

} // namespace

Rebuilder rebuilder_for(std::vector<std::uint64_t> moduli) {
    Rebuilder r;
    r.moduli = std::move(moduli);
    r.program = std::shared_ptr<fmpz_multi_CRT_struct>(new fmpz_multi_CRT_struct, [](fmpz_multi_CRT_struct* p) {
        fmpz_multi_CRT_clear(p);
        delete p;
    });
    fmpz_multi_CRT_init(r.program.get());
    FmpzArray m(r.moduli.size());
    for (std::size_t i = 0; i < r.moduli.size(); ++i)
        fmpz_set_ui(&m.v[i], r.moduli[i]);
    if (!fmpz_multi_CRT_precompute(r.program.get(), m.v.data(), static_cast<slong>(m.v.size())))
        throw std::runtime_error("residue moduli not coprime");
    r.modulus_bits = moduli_bits(r.moduli);
    return r;
}

std::size_t moduli_bits(const std::vector<std::uint64_t>& moduli) {
    mpz_class product = 1;
    for (std::uint64_t m : moduli)
        product *= static_cast<unsigned long>(m);
    // The moduli 3 and 5 give 15, hence 4 bits; an empty list leaves the product 1, hence 1 bit.
    return mpz_sizeinbase(product.get_mpz_t(), 2);
}

// residues must follow the order of r.moduli and match it in length, since FLINT receives a bare
// pointer without a count.
mpz_class rebuild(const Rebuilder& r, const std::vector<std::uint64_t>& residues) {
    FmpzArray in(residues.size());
    for (std::size_t i = 0; i < residues.size(); ++i)
        fmpz_set_ui(&in.v[i], residues[i]);
    fmpz_t out;
    fmpz_init(out);
    // The final 1 asks for the signed result: residues 2 and 4 modulo 3 and 5 give -1, not 14.
    fmpz_multi_CRT_precomp(out, r.program.get(), in.v.data(), 1);
    mpz_class x;
    fmpz_get_mpz(x.get_mpz_t(), out);
    fmpz_clear(out);
    return x;
}

} // namespace plaintally

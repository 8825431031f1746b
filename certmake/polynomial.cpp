/*
 * Copies coefficient vectors into FLINT polynomials and back.
 */
#include "certmake/polynomial.hpp"

namespace certmake {

void set_coefficients(Polynomial& poly, const std::vector<mpz_class>& c) {
    fmpz_poly_zero(poly.p);
    // Room must exist before the loop writes to coeffs directly.
    fmpz_poly_fit_length(poly.p, static_cast<slong>(c.size()));
    for (std::size_t i = 0; i < c.size(); ++i)
        fmpz_set_mpz(poly.p->coeffs + i, c[i].get_mpz_t());
    // The length is set by hand, then trailing zeros are dropped, as FLINT requires a nonzero
    // leading coefficient.
    _fmpz_poly_set_length(poly.p, static_cast<slong>(c.size()));
    _fmpz_poly_normalise(poly.p);
}

std::vector<mpz_class> coefficients(const Polynomial& poly, std::size_t count) {
    std::vector<mpz_class> c(count);
    const std::size_t stored = static_cast<std::size_t>(fmpz_poly_length(poly.p));
    // Entries past the stored length keep mpz_class's initial 0.
    for (std::size_t i = 0; i < count && i < stored; ++i)
        fmpz_get_mpz(c[i].get_mpz_t(), poly.p->coeffs + i);
    return c;
}

} // namespace certmake

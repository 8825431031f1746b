#include "certmake/euler.hpp"

#include "certmake/polynomial.hpp"

#include <algorithm>

namespace certmake {

std::vector<mpz_class> euler_coefficients(const std::vector<mpz_class>& counts, unsigned long n) {
    const std::size_t K = counts.size();
    if (K == 0)
        return {};
    // (1 - t)^(n+1) below t^K: (-1)^k C(n+1, k), each from the one before.
    Polynomial binomials;
    const unsigned long terms = static_cast<unsigned long>(std::min<std::size_t>(K, n + 2));
    fmpz_poly_fit_length(binomials.p, static_cast<slong>(terms));
    fmpz_one(binomials.p->coeffs);
    for (unsigned long k = 1; k < terms; ++k) {
        fmpz* b = binomials.p->coeffs + k;
        fmpz_mul_ui(b, b - 1, n + 2 - k);
        fmpz_divexact_ui(b, b, k);
        fmpz_neg(b, b);
    }
    _fmpz_poly_set_length(binomials.p, static_cast<slong>(terms));

    Polynomial series, product;
    set_coefficients(series, counts);
    // Schoenhage-Strassen on the coefficient vectors: for the products of
    // n = 21 .. 1000 it took 0.40 s where fmpz_poly_mullow's own choice took
    // 0.53 s and Kronecker substitution 1.36 s (every seventh n, one machine).
    fmpz_poly_mullow_SS(product.p, series.p, binomials.p, static_cast<slong>(K));
    return coefficients(product, K);
}

} // namespace certmake

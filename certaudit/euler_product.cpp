#include "certaudit/euler_product.hpp"

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

#include <algorithm>

namespace certaudit {

namespace {

struct Poly {
    fmpz_poly_t p;
    Poly() { fmpz_poly_init(p); }
    ~Poly() { fmpz_poly_clear(p); }
    Poly(const Poly&) = delete;
    Poly& operator=(const Poly&) = delete;
};

} // namespace

// One pass maps V(t) to V(t) (1 - t) below t^K: v[j] - v[j - 1] is the
// coefficient of t^j of that product, and v[0] stays. So `passes` passes
// leave the coefficients of V(t) (1 - t)^passes below t^K, and
// (1 - t)^passes = sum_k (-1)^k binom(passes, k) t^k; only k < K matters.
// The passes cost (passes) (K - 1) subtractions of numbers of the counts'
// size; the product costs a few multiplications of that size and length,
// quasi-linear in K.
void difference_passes_by_product(EulerVector& v, std::uint64_t passes) {
    const std::size_t K = v.size();
    if (K == 0 || passes == 0)
        return;
    const auto terms = static_cast<slong>(std::min<std::uint64_t>(K, passes + 1));
    Poly binomials, series, product;
    fmpz_poly_fit_length(binomials.p, terms);
    for (slong k = 0; k < terms; ++k) {
        fmpz_bin_uiui(binomials.p->coeffs + k, static_cast<ulong>(passes), static_cast<ulong>(k));
        if (k % 2 == 1)
            fmpz_neg(binomials.p->coeffs + k, binomials.p->coeffs + k);
    }
    _fmpz_poly_set_length(binomials.p, terms);

    fmpz_poly_fit_length(series.p, static_cast<slong>(K));
    for (std::size_t j = 0; j < K; ++j)
        fmpz_set_mpz(series.p->coeffs + j, v[j].get_mpz_t());
    _fmpz_poly_set_length(series.p, static_cast<slong>(K));
    _fmpz_poly_normalise(series.p);

    // Schönhage–Strassen on the coefficient vectors: 15 to 25 % faster than
    // FLINT's own choice on the counts of n = 700 ... 2000 (0.45 against
    // 0.53 s on n = 1991 ... 2000), Kronecker substitution slower still.
    fmpz_poly_mullow_SS(product.p, series.p, binomials.p, static_cast<slong>(K));
    const auto stored = static_cast<std::size_t>(fmpz_poly_length(product.p));
    for (std::size_t j = 0; j < K; ++j) {
        if (j < stored)
            fmpz_get_mpz(v[j].get_mpz_t(), product.p->coeffs + j);
        else
            v[j] = 0;
    }
}

} // namespace certaudit

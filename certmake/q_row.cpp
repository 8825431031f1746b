#include "certmake/q_row.hpp"

#include "certmake/polynomial.hpp"

#include <stdexcept>

namespace certmake {

namespace {

// Sets poly to the palindrome of the given degree whose coefficients
// 0 .. degree / 2 are those of half (coefficient i = coefficient degree - i).
void palindrome(Polynomial& poly, const fmpz_poly_t half, slong degree) {
    fmpz_poly_zero(poly.p);
    fmpz_poly_fit_length(poly.p, degree + 1);
    for (slong i = 0; i <= degree; ++i) {
        const slong j = i <= degree - i ? i : degree - i;
        if (j < fmpz_poly_length(half))
            fmpz_set(poly.p->coeffs + i, half->coeffs + j);
    }
    _fmpz_poly_set_length(poly.p, degree + 1);
    _fmpz_poly_normalise(poly.p);
}

// Q_0 .. Q_H into q from the coefficients 0 .. H (low) of the palindrome
// R_H = sum_k Q_k x^(H-k) (1 + x)^(2k) of degree 2H, peeled one coefficient
// at a time by R_j = Q_(H-j) x^j + (1 + x)^2 R_(j-1), on lower halves only.
// Dividing the lower half r_0 .. r_(j-1) of R_j by 1 + x as a series gives
// t_0 .. t_(j-1); then R_j(-1) = 2 sum_(i<j) (-1)^i r_i + (-1)^j r_j
// = (-1)^j (r_j - 2 t_(j-1)), and R_j(-1) = (-1)^j Q_(H-j) by the recurrence,
// so Q_(H-j) = r_j - 2 t_(j-1). A second division by 1 + x gives the lower
// half of R_(j-1): the term Q_(H-j) x^j lies above every coefficient a series
// division below x^j reads. That is 2j subtractions a step, in place.
void q_by_steps(const fmpz_poly_t low, slong H, fmpz* q) {
    fmpz* r = _fmpz_vec_init(H + 1);
    for (slong i = 0; i < fmpz_poly_length(low) && i <= H; ++i)
        fmpz_set(r + i, low->coeffs + i);
    for (slong j = H; j >= 1; --j) {
        for (slong i = 1; i < j; ++i)
            fmpz_sub(r + i, r + i, r + i - 1);
        fmpz_submul_ui(r + j, r + j - 1, 2);
        fmpz_swap(q + (H - j), r + j);
        for (slong i = 1; i < j; ++i)
            fmpz_sub(r + i, r + i, r + i - 1);
    }
    fmpz_swap(q + H, r);
    _fmpz_vec_clear(r, H + 1);
}

} // namespace

std::vector<mpz_class> q_coefficients(const std::vector<mpz_class>& half, std::uint32_t degree) {
    const std::size_t h = degree / 2;
    if (half.size() != h + 1)
        throw std::runtime_error("inexact Q division");
    Polynomial low;
    set_coefficients(low, half);
    if (degree % 2 == 1) {
        // An odd palindrome is (1 + x) times an even one of degree 2h.
        Polynomial full, one_plus_x, quotient, remainder;
        palindrome(full, low.p, degree);
        fmpz_poly_set_coeff_ui(one_plus_x.p, 0, 1);
        fmpz_poly_set_coeff_ui(one_plus_x.p, 1, 1);
        fmpz_poly_divrem(quotient.p, remainder.p, full.p, one_plus_x.p);
        if (!fmpz_poly_is_zero(remainder.p))
            throw std::runtime_error("inexact Q division");
        fmpz_poly_set_trunc(low.p, quotient.p, static_cast<slong>(h) + 1);
    }
    const slong H = static_cast<slong>(h);
    fmpz* q = _fmpz_vec_init(H + 1);
    q_by_steps(low.p, H, q);
    std::vector<mpz_class> row(h + 1);
    for (std::size_t k = 0; k <= h; ++k)
        fmpz_get_mpz(row[k].get_mpz_t(), q + k);
    _fmpz_vec_clear(q, H + 1);
    return row;
}

} // namespace certmake

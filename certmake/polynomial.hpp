#pragma once
// A FLINT integer polynomial owned by scope, and its coefficients to and from
// GMP integers.
#include <gmpxx.h>

#include <flint/fmpz_poly.h>

#include <cstddef>
#include <vector>

namespace certmake {

// Owns one fmpz_poly_t; coefficient i is that of t^i.
struct Polynomial {
    fmpz_poly_t p;
    Polynomial() { fmpz_poly_init(p); }
    ~Polynomial() { fmpz_poly_clear(p); }
    Polynomial(const Polynomial&) = delete;
    Polynomial& operator=(const Polynomial&) = delete;
};

// Sets poly to sum_i c[i] t^i.
void set_coefficients(Polynomial& poly, const std::vector<mpz_class>& c);

// Coefficients 0 .. count - 1 of poly (those past its length are 0).
std::vector<mpz_class> coefficients(const Polynomial& poly, std::size_t count);

} // namespace certmake

#pragma once
// The Q row of a certificate from the lower half of its palindromic polynomial.
#include <gmpxx.h>

#include <cstdint>
#include <vector>

namespace certmake {

// half[i] (i = 0 .. h, h = degree / 2) are the coefficients 0 .. h of a
// palindromic P of the given degree. Returns Q_0 .. Q_h with
// P(x) = (1 + x)^(degree - 2h) x^h Q((1 + x)^2 / x). Fails with
// "inexact Q division" when P has no such form.
std::vector<mpz_class> q_coefficients(const std::vector<mpz_class>& half, std::uint32_t degree);

} // namespace certmake

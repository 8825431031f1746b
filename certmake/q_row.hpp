#pragma once
// The Q row of a certificate from the lower half of its palindromic polynomial.
#include "certaudit/digit_rows.hpp"

#include <gmpxx.h>

#include <cstdint>
#include <vector>

namespace certmake {

// half[i] (i = 0 .. h, h = degree / 2) are the coefficients 0 .. h of a
// palindromic P of the given degree. Returns Q_0 .. Q_h with
// P(x) = (1 + x)^(degree - 2h) x^h Q((1 + x)^2 / x). Fails with
// "inexact Q division" when P has no such form.
// The peel runs on digit columns by the copy of its loops that this CPU
// runs best, or by the given one (which the CPU must support); values that
// outgrow the columns are peeled on FLINT integers instead.
std::vector<mpz_class> q_coefficients(const std::vector<mpz_class>& half, std::uint32_t degree);
std::vector<mpz_class> q_coefficients(const std::vector<mpz_class>& half, std::uint32_t degree,
                                      certaudit::DigitRowCopy copy);

} // namespace certmake

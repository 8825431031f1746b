#include "certmake/q_row.hpp"

#include <stdexcept>

namespace certmake {

namespace {
// Divides the polynomial c (coefficients from degree 0 up) by 1 + x in
// place, top down; the last coefficient left over must vanish.
void divide_by_one_plus_x(std::vector<mpz_class>& c) {
    if (c.empty())
        return;
    for (std::size_t i = c.size() - 1; i-- > 0;)
        c[i] -= c[i + 1];
    // Now c[0] holds the remainder P(-1) and c[i + 1] the quotient's x^i.
    if (c[0] != 0)
        throw std::runtime_error("inexact Q division");
    c.erase(c.begin());
}

// The value at x = -1.
mpz_class at_minus_one(const std::vector<mpz_class>& c) {
    mpz_class s = 0;
    for (std::size_t i = 0; i < c.size(); ++i)
        if (i % 2 == 0)
            s += c[i];
        else
            s -= c[i];
    return s;
}
} // namespace

// With R_h = x^h Q((1 + x)^2 / x) and R_j = R_{j-1} (1 + x)^2 + Q_{h-j} x^j,
// R_j(-1) = (-1)^j Q_{h-j}: each step reads one coefficient of Q off the
// value at -1, removes its term and divides by (1 + x)^2.
std::vector<mpz_class> q_coefficients(const std::vector<mpz_class>& half, std::uint32_t degree) {
    const std::size_t h = degree / 2;
    if (half.size() != h + 1)
        throw std::runtime_error("inexact Q division");
    std::vector<mpz_class> full(degree + 1);
    for (std::size_t i = 0; i <= degree; ++i)
        full[i] = half[std::min<std::size_t>(i, degree - i)];
    if (degree % 2 == 1)
        divide_by_one_plus_x(full);

    std::vector<mpz_class> q(h + 1);
    for (std::size_t j = h; j >= 1; --j) {
        mpz_class value = at_minus_one(full);
        q[h - j] = j % 2 == 0 ? value : mpz_class(-value);
        full[j] -= q[h - j];
        divide_by_one_plus_x(full);
        divide_by_one_plus_x(full);
    }
    q[h] = full[0];
    return q;
}

} // namespace certmake

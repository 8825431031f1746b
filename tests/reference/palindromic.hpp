#pragma once
// The palindromic expansion of a Q row, summed straight from its closed form
// with binomial coefficients. Header-only, so that the fuzz build can use it
// without the test library.
#include <gmpxx.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace reference {

// Coefficients 0 .. h (h = degree / 2) of
//   P(x) = (1 + x)^e sum_k Q_k (1 + x)^(2k) x^(h - k),  e = degree - 2h,
// for q = (Q_0, ..., Q_h): Q_k adds Q_k binom(2k + e, i - h + k) to
// coefficient i. P reads the same from both ends, so this is all of it.
// Throws std::invalid_argument unless q has h + 1 entries.
inline std::vector<mpz_class> palindromic_half(std::span<const mpz_class> q, std::uint32_t degree) {
    const std::size_t h = degree / 2;
    const unsigned long e = degree % 2;
    if (q.size() != h + 1)
        throw std::invalid_argument("palindromic_half: q needs degree / 2 + 1 entries");
    std::vector<mpz_class> out(h + 1, 0);
    mpz_class binomial;
    for (std::size_t k = 0; k <= h; ++k)
        for (std::size_t i = h - k; i <= h; ++i) {
            mpz_bin_uiui(binomial.get_mpz_t(), 2 * k + e, i - (h - k));
            mpz_addmul(out[i].get_mpz_t(), q[k].get_mpz_t(), binomial.get_mpz_t());
        }
    return out;
}

} // namespace reference

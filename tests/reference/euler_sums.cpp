/*
 * Convolves the counts with a signed binomial row, so v[j] depends on counts[0 .. j] alone: v[1] =
 * counts[1] - (n + 1) * counts[0].
 */
#include "reference/euler_sums.hpp"

namespace reference {

std::vector<mpz_class> euler_by_binomial_sums(const std::vector<mpz_class>& counts,
                                              std::uint32_t n) {
    const std::size_t K = counts.size();
    std::vector<mpz_class> v(K, 0);
    mpz_class binomial;
    for (std::size_t k = 0; k < K; ++k) {
        // Formed afresh for each k, so the sign flip below does not carry over.
        mpz_bin_uiui(binomial.get_mpz_t(), std::uint64_t{n} + 1, k);
        if (k % 2)
            binomial = -binomial;
        for (std::size_t j = k; j < K; ++j)
            v[j] += binomial * counts[j - k];
    }
    return v;
}

} // namespace reference

/*
 * Applies a dense symmetric matrix to a vector, entry by entry.
 */
#include "reference/transfer_matrix.hpp"

#include <algorithm>

namespace reference {

std::vector<mpz_class> transfer_by_matrix(const std::vector<mpz_class>& v, std::uint64_t q) {
    const std::size_t N = v.size();
    const mpz_class span(static_cast<unsigned long>(q));
    std::vector<mpz_class> w(N, 0);
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t i = 0; i < N; ++i) {
            const unsigned long lo = std::min(i, j) + 1, hi = std::max(i, j) + 1;
            // span is an mpz_class, so span - hi can go negative without wrapping. For q = 4, i =
            // 0, j = 2 the entry is 1 * (4 - 3) = 1.
            w[j] += lo * (span - hi) * v[i];
        }
    return w;
}

} // namespace reference

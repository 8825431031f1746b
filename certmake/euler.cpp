#include "certmake/euler.hpp"

namespace certmake {

std::vector<mpz_class> euler_coefficients(std::vector<mpz_class> counts, unsigned long n) {
    // One pass multiplies the generating series by (1 - x); n + 1 passes by
    // (1 - x)^(n+1), whose coefficients are (-1)^k C(n+1, k).
    for (unsigned long pass = 0; pass <= n; ++pass)
        for (std::size_t j = counts.size(); j-- > 1;)
            counts[j] -= counts[j - 1];
    return counts;
}

} // namespace certmake

/*
 * Evaluates sums of 3x3 determinants built from three equally long vectors, looping over positions
 * and forming every determinant from scratch. The pair and triple sums walk the positions once and
 * return two totals, the second with each term scaled by a distance between positions.
 */
#include "reference/closed_sums.hpp"

namespace reference {

Array3 column_at(const Triple& X, std::size_t p) {
    return {X[0][p], X[1][p], X[2][p]};
}

mpz_class det3(const Array3& a, const Array3& b, const Array3& c) {
    return a[0] * b[1] * c[2] + a[1] * b[2] * c[0] + a[2] * b[0] * c[1] - a[2] * b[1] * c[0] -
           a[0] * b[2] * c[1] - a[1] * b[0] * c[2];
}

mpz_class cauchy_binet_sum(const Triple& X, const Triple& Y) {
    const std::size_t L = X[0].size();
    mpz_class s = 0;
    // Strictly increasing positions take each set of three columns once; with L below 3 the sum is
    // 0.
    for (std::size_t a = 0; a < L; ++a)
        for (std::size_t b = a + 1; b < L; ++b)
            for (std::size_t c = b + 1; c < L; ++c)
                s += det3(column_at(X, a), column_at(X, b), column_at(X, c)) *
                     det3(column_at(Y, a), column_at(Y, b), column_at(Y, c));
    return s;
}

mpz_class suffix_determinant_sum(const Triple& X, const Triple& Y) {
    const std::size_t L = X[0].size();
    mpz_class s = 0;
    // The last two suffixes hold fewer than three columns, so their determinants are 0.
    for (std::size_t p = 0; p < L; ++p) {
        Array3 rows[3];
        for (Array3& row : rows)
            row = {0, 0, 0};
        for (std::size_t t = p; t < L; ++t)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    rows[i][j] += Y[i][t] * X[j][t];
        s += det3(rows[0], rows[1], rows[2]);
    }
    return s;
}

std::pair<mpz_class, mpz_class> pair_sum(const Triple& X, std::span<const mpz_class> w,
                                         const Array3& d) {
    mpz_class first = 0, second = 0;
    for (std::size_t p = 0; p < w.size(); ++p)
        for (std::size_t q = 0; q < p; ++q) {
            const mpz_class t = w[p] * det3(d, column_at(X, q), column_at(X, p));
            first += t;
            // q < p keeps p - q at least 1, so the unsigned cast cannot wrap.
            second += static_cast<unsigned long>(p - q) * t;
        }
    return {first, second};
}

std::pair<mpz_class, mpz_class> triple_sum_times6(const Triple& X, std::span<const mpz_class> w) {
    mpz_class first = 0, second = 0;
    for (std::size_t p = 0; p < w.size(); ++p)
        for (std::size_t q = 0; q < p; ++q)
            for (std::size_t r = 0; r < q; ++r) {
                // c = w[p] w[q] (w[q]^2 - w[p]^2) is a multiple of 6 for integer weights, so the
                // caller can divide exactly: w[q] = 3 and w[p] = 2 give 54 - 24 = 30.
                const mpz_class c = w[p] * w[q] * w[q] * w[q] - w[p] * w[p] * w[p] * w[q];
                const mpz_class t = c * det3(column_at(X, r), column_at(X, q), column_at(X, p));
                first += t;
                second += static_cast<unsigned long>(q - r) * t;
            }
    return {first, second};
}

} // namespace reference

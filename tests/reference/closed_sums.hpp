#pragma once
// The three-vector kernels and the pair and triple sums by their closed
// forms: plain sums over positions and 3x3 determinants formed afresh, slow
// and obviously correct, as the tests' second route to the generators'
// accumulating kernels.
#include <gmpxx.h>

#include <array>
#include <span>
#include <utility>
#include <vector>

namespace reference {

using Array3 = std::array<mpz_class, 3>;
// Three vectors of one length; column p is (X[0][p], X[1][p], X[2][p]).
using Triple = std::array<std::span<const mpz_class>, 3>;

Array3 column_at(const Triple& X, std::size_t p);

// The determinant of the 3x3 matrix with rows a, b, c, by the rule of
// Sarrus; it equals the triple product a . (b x c).
mpz_class det3(const Array3& a, const Array3& b, const Array3& c);

// Cauchy-Binet: the sum over positions p0 < p1 < p2 of
// det(X's columns p0, p1, p2) * det(Y's columns p0, p1, p2), which is the
// determinant of the 3x3 matrix of dot products (X[i] . Y[j]).
mpz_class cauchy_binet_sum(const Triple& X, const Triple& Y);

// The sum over p of the determinant of the suffix matrix
// M_p[i][j] = sum_{t >= p} Y[i][t] X[j][t], each M_p formed afresh.
mpz_class suffix_determinant_sum(const Triple& X, const Triple& Y);

// (sum_{q < p} w[p] det(d, x_q, x_p), the same with each term times p - q),
// x_p the columns of X; the positions are those of w.
std::pair<mpz_class, mpz_class> pair_sum(const Triple& X, std::span<const mpz_class> w,
                                         const Array3& d);

// The triple sums before their division by 6:
// (sum_{r < q < p} c det(x_r, x_q, x_p), the same with each term times q - r),
// c = w[p] w[q]^3 - w[p]^3 w[q]; the positions are those of w.
std::pair<mpz_class, mpz_class> triple_sum_times6(const Triple& X, std::span<const mpz_class> w);

} // namespace reference

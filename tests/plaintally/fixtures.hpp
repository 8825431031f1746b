#pragma once
// Shared fixtures of the plaintally tests: small vector builders, a check for
// failure messages, and direct (slow, obviously correct) evaluations of the
// quantities the kernels compute by faster routes.
#include "plaintally/kernels.hpp"
#include "support/failure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>

namespace plaintally_test {

using plaintally::Array3;
using plaintally::Matrix3;
using plaintally::Vector;
using plaintally::VectorTriple;

inline Vector vec(std::initializer_list<long> entries) {
    Vector v;
    for (long e : entries)
        v.emplace_back(e);
    return v;
}

inline Array3 arr(long a, long b, long c) { return {mpz_class(a), mpz_class(b), mpz_class(c)}; }

// Deterministic small random entries in [lo, hi].
inline Vector random_vector(std::mt19937_64& rng, std::size_t length, long lo, long hi) {
    std::uniform_int_distribution<long> pick(lo, hi);
    Vector v;
    for (std::size_t i = 0; i < length; ++i)
        v.emplace_back(pick(rng));
    return v;
}

// Entries of up to `bits` bits (at least one), either sign, or positive
// only (one more than the drawn value).
inline Vector wide_entries(gmp_randclass& source, std::mt19937_64& rng, std::size_t length,
                           unsigned long bits, bool positive = false) {
    Vector v(length);
    for (mpz_class& x : v) {
        x = source.get_z_bits(1 + rng() % bits);
        if (positive)
            x += 1;
        else if (rng() % 2)
            x = -x;
    }
    return v;
}

inline Array3 column(const VectorTriple& X, std::size_t p) {
    return {X[0][p], X[1][p], X[2][p]};
}

// det of the matrix with rows a, b, c by the rule of Sarrus.
inline mpz_class det_rows(const Array3& a, const Array3& b, const Array3& c) {
    return a[0] * b[1] * c[2] + a[1] * b[2] * c[0] + a[2] * b[0] * c[1] - a[2] * b[1] * c[0] -
           a[0] * b[2] * c[1] - a[1] * b[0] * c[2];
}

// w[j] = sum_i min(i+1, j+1) * (q - max(i+1, j+1)) * v[i], signed throughout.
inline Vector transfer_by_matrix(const Vector& v, long q) {
    Vector w(v.size(), 0);
    for (std::size_t j = 0; j < v.size(); ++j)
        for (std::size_t i = 0; i < v.size(); ++i) {
            const long lo = static_cast<long>(std::min(i, j)) + 1;
            const long hi = static_cast<long>(std::max(i, j)) + 1;
            w[j] += mpz_class(lo * (q - hi)) * v[i];
        }
    return w;
}

// Cauchy-Binet: sum over q0 < q1 < q2 of det(x's columns) * det(y's columns).
inline mpz_class cauchy_binet_sum(const VectorTriple& X, const VectorTriple& Y) {
    const std::size_t L = X[0].size();
    mpz_class s = 0;
    for (std::size_t a = 0; a < L; ++a)
        for (std::size_t b = a + 1; b < L; ++b)
            for (std::size_t c = b + 1; c < L; ++c)
                s += det_rows(column(X, a), column(X, b), column(X, c)) *
                     det_rows(column(Y, a), column(Y, b), column(Y, c));
    return s;
}

// Sum over p of the determinant of the suffix matrix of positions p..L-1,
// each suffix matrix formed afresh (rows follow Y, columns follow X).
inline mpz_class suffix_determinant_sum(const VectorTriple& X, const VectorTriple& Y) {
    const std::size_t L = X[0].size();
    mpz_class s = 0;
    for (std::size_t p = 0; p < L; ++p) {
        Array3 rows[3] = {arr(0, 0, 0), arr(0, 0, 0), arr(0, 0, 0)};
        for (std::size_t t = p; t < L; ++t)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    rows[i][j] += X[j][t] * Y[i][t];
        s += det_rows(rows[0], rows[1], rows[2]);
    }
    return s;
}

// (sum_{q<p} w[p] det(d, x_q, x_p), the same weighted by p - q).
inline std::pair<mpz_class, mpz_class> pair_sum(const VectorTriple& X, const Vector& w,
                                                const Array3& d) {
    mpz_class first = 0, second = 0;
    for (std::size_t p = 0; p < w.size(); ++p)
        for (std::size_t q = 0; q < p; ++q) {
            const mpz_class t = w[p] * det_rows(d, column(X, q), column(X, p));
            first += t;
            second += static_cast<long>(p - q) * t;
        }
    return {first, second};
}

// The triple sums before their division by 6.
inline std::pair<mpz_class, mpz_class> triple_sum_times6(const VectorTriple& X, const Vector& w) {
    mpz_class first = 0, second = 0;
    for (std::size_t p = 0; p < w.size(); ++p)
        for (std::size_t q = 0; q < p; ++q)
            for (std::size_t r = 0; r < q; ++r) {
                const mpz_class coefficient =
                    w[p] * w[q] * w[q] * w[q] - w[p] * w[p] * w[p] * w[q];
                const mpz_class t =
                    coefficient * det_rows(column(X, r), column(X, q), column(X, p));
                first += t;
                second += static_cast<long>(q - r) * t;
            }
    return {first, second};
}

// The worked example: X0 = (1,1,1,1), X1 = (1,2,3,4), X2 = (1,4,9,16),
// Y0 = (4,3,2,1), Y1 = (1,0,0,1), Y2 = (0,1,1,0), d = (1,2,3).
struct WorkedExample {
    WorkedExample() = default;
    WorkedExample(const WorkedExample&) = delete; // X and Y refer to the members
    WorkedExample& operator=(const WorkedExample&) = delete;
    Vector x0 = vec({1, 1, 1, 1}), x1 = vec({1, 2, 3, 4}), x2 = vec({1, 4, 9, 16});
    Vector y0 = vec({4, 3, 2, 1}), y1 = vec({1, 0, 0, 1}), y2 = vec({0, 1, 1, 0});
    VectorTriple X{x0, x1, x2};
    VectorTriple Y{y0, y1, y2};
    Array3 d = arr(1, 2, 3);
};

} // namespace plaintally_test

#include "reference/brute_counts.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {
using Vec = std::vector<mpz_class>;
using Col = std::array<mpz_class, 3>;

Vec transfer_by_matrix(const Vec& v, std::uint64_t q) {
    const std::size_t N = v.size();
    Vec w(N, 0);
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t i = 0; i < N; ++i) {
            const std::uint64_t lo = std::min(i, j) + 1, hi = std::max(i, j) + 1;
            w[j] += mpz_class(std::to_string(lo * (q - hi))) * v[i];
        }
    return w;
}

mpz_class det3(const Col& a, const Col& b, const Col& c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
           a[2] * (b[0] * c[1] - b[1] * c[0]);
}

Col column(const Vec& x0, const Vec& x1, const Vec& x2, std::size_t p) {
    return {x0[p], x1[p], x2[p]};
}

// Cauchy-Binet form of the determinant of the 3x3 matrix of dot products.
mpz_class contraction_sum(const std::array<const Vec*, 3>& X, const std::array<const Vec*, 3>& Y) {
    const std::size_t L = X[0]->size();
    mpz_class s = 0;
    for (std::size_t a = 0; a < L; ++a)
        for (std::size_t b = a + 1; b < L; ++b)
            for (std::size_t c = b + 1; c < L; ++c)
                s += det3(column(*X[0], *X[1], *X[2], a), column(*X[0], *X[1], *X[2], b),
                          column(*X[0], *X[1], *X[2], c)) *
                     det3(column(*Y[0], *Y[1], *Y[2], a), column(*Y[0], *Y[1], *Y[2], b),
                          column(*Y[0], *Y[1], *Y[2], c));
    return s;
}

// Every trilinear term over all position triples, weighted by its smallest
// position counted from 1.
mpz_class weighted_min_sum(const std::array<const Vec*, 3>& X, const std::array<const Vec*, 3>& Y) {
    const std::size_t L = X[0]->size();
    mpz_class s = 0;
    for (std::size_t a = 0; a < L; ++a)
        for (std::size_t b = 0; b < L; ++b)
            for (std::size_t c = 0; c < L; ++c) {
                const std::size_t m = std::min({a, b, c}) + 1;
                s += mpz_class(static_cast<unsigned long>(m)) * (*Y[0])[a] * (*Y[1])[b] *
                     (*Y[2])[c] *
                     det3(column(*X[0], *X[1], *X[2], a), column(*X[0], *X[1], *X[2], b),
                          column(*X[0], *X[1], *X[2], c));
            }
    return s;
}

std::pair<mpz_class, mpz_class> pair_sums(const std::array<const Vec*, 3>& X, const Vec& w,
                                          const Col& d) {
    mpz_class first = 0, second = 0;
    for (std::size_t p = 0; p < w.size(); ++p)
        for (std::size_t qq = 0; qq < p; ++qq) {
            mpz_class t =
                w[p] * det3(d, column(*X[0], *X[1], *X[2], qq), column(*X[0], *X[1], *X[2], p));
            first += t;
            second += mpz_class(static_cast<unsigned long>(p - qq)) * t;
        }
    return {first, second};
}

std::pair<mpz_class, mpz_class> triple_sums(const std::array<const Vec*, 3>& X, const Vec& w) {
    mpz_class first = 0, second = 0;
    for (std::size_t p = 0; p < w.size(); ++p)
        for (std::size_t qq = 0; qq < p; ++qq)
            for (std::size_t r = 0; r < qq; ++r) {
                mpz_class coef = w[p] * w[qq] * w[qq] * w[qq] - w[p] * w[p] * w[p] * w[qq];
                mpz_class t =
                    coef * det3(column(*X[0], *X[1], *X[2], r), column(*X[0], *X[1], *X[2], qq),
                                column(*X[0], *X[1], *X[2], p));
                first += t;
                second += mpz_class(static_cast<unsigned long>(qq - r)) * t;
            }
    for (mpz_class* v : {&first, &second}) {
        if (*v % 6 != 0)
            throw std::runtime_error("reference: triple sum not divisible by 6");
        *v /= 6;
    }
    return {first, second};
}

mpz_class dot_full(const Vec& a, const Vec& b) {
    mpz_class s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}
} // namespace

std::vector<std::pair<std::uint32_t, mpz_class>>
brute_count_records(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet) {
    const std::uint64_t q = alphabet + 3ull;
    const std::size_t N = alphabet + 2;
    const std::uint32_t first_n = alphabet == 1 ? start : std::max(start, 2 * alphabet + 5);
    std::vector<std::pair<std::uint32_t, mpz_class>> out;
    if (first_n > limit)
        return out;

    Vec ramp(N), rev(N), ones(N, 1);
    for (std::size_t i = 0; i < N; ++i) {
        ramp[i] = static_cast<unsigned long>(i + 1);
        rev[i] = static_cast<unsigned long>(N - i);
    }
    const Vec Br = transfer_by_matrix(rev, q);
    const Vec B2r = transfer_by_matrix(Br, q);
    const Vec B2ones = transfer_by_matrix(transfer_by_matrix(ones, q), q);

    const std::uint32_t last_septet = (limit - 21) / 7;
    std::vector<Vec> V{ramp}; // V[j] = B^j(ramp)
    while (V.size() < last_septet + 5)
        V.push_back(transfer_by_matrix(V.back(), q));

    const std::array<const Vec*, 3> reversed_images{&rev, &Br, &B2r};
    const std::array<const Vec*, 3> mixed_images{&rev, &Br, &B2ones};
    for (std::uint32_t k = (first_n - 21) / 7; k <= last_septet; ++k) {
        const std::array<const Vec*, 3> lower{&V[k + 2], &V[k + 1], &V[k]};
        const std::array<const Vec*, 3> upper{&V[k + 3], &V[k + 2], &V[k + 1]};
        const std::array<const Vec*, 3> raw{&V[k + 4], &V[k + 3], &V[k + 2]};
        const Col d{dot_full(V[k + 3], rev), dot_full(V[k + 2], rev), dot_full(V[k + 1], rev)};
        const auto [t1, t2] = triple_sums(upper, rev);
        const auto [p1, p2] = pair_sums(raw, rev, d);
        const std::array<mpz_class, 7> numer{contraction_sum(lower, reversed_images),
                                             weighted_min_sum(lower, reversed_images),
                                             t1,
                                             t2,
                                             p1,
                                             p2,
                                             contraction_sum(upper, mixed_images)};
        const std::array<unsigned, 7> exponent{2 * k + 6, 2 * k + 6, 2 * k + 5, 2 * k + 5,
                                               2 * k + 7, 2 * k + 7, 2 * k + 8};
        for (unsigned i = 0; i < 7; ++i) {
            const std::uint32_t n = 21 + 7 * k + i;
            mpz_class den;
            mpz_ui_pow_ui(den.get_mpz_t(), q, exponent[i]);
            if (numer[i] % den != 0)
                throw std::runtime_error("reference: inexact division at n=" + std::to_string(n));
            mpz_class count = numer[i] / den;
            if (count <= 0)
                throw std::runtime_error("reference: nonpositive count at n=" + std::to_string(n));
            if (n >= first_n && n <= limit)
                out.emplace_back(n, count);
        }
    }
    return out;
}

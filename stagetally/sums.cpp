#include "stagetally/sums.hpp"

#include <stdexcept>

namespace stagetally {

namespace {
Array3 column(const VectorTriple& X, std::size_t p) {
    return {X[0].get()[p], X[1].get()[p], X[2].get()[p]};
}
Array3 zero3() {
    return {0, 0, 0};
}
} // namespace

std::pair<Array3, Array3> prefixes(const Array3& v, std::uint64_t k, Array3& A, Array3& B) {
    const unsigned long kk = static_cast<unsigned long>(k);
    Array3 T;
    for (int c = 0; c < 3; ++c)
        T[c] = A[c] * kk - B[c];
    std::pair<Array3, Array3> result{cross(A, v), cross(T, v)};
    for (int c = 0; c < 3; ++c) {
        A[c] += v[c];
        mpz_addmul_ui(B[c].get_mpz_t(), v[c].get_mpz_t(), kk);
    }
    return result;
}

std::pair<mpz_class, mpz_class> pairs(const VectorTriple& X, const Vector& w, const Array3& d) {
    Array3 A = zero3(), B = zero3(), S1 = zero3(), S2 = zero3();
    for (std::size_t p = 0; p < w.size(); ++p) {
        const auto [R1, R2] = prefixes(column(X, p), p + 1, A, B);
        for (int c = 0; c < 3; ++c)
            mpz_addmul(S1[c].get_mpz_t(), w[p].get_mpz_t(), R1[c].get_mpz_t());
        for (int c = 0; c < 3; ++c)
            mpz_addmul(S2[c].get_mpz_t(), w[p].get_mpz_t(), R2[c].get_mpz_t());
    }
    return {dot(d, S1), dot(d, S2)};
}

// At position p, U_t = sum_{q<p} w[q] R_t(q) and V_t = sum_{q<p} w[q]^3 R_t(q),
// where R_t(q) is what prefixes returned at q. Then
// w[p] dot(x_p, V_t) - w[p]^3 dot(x_p, U_t) adds the terms of all triples
// r < q < p, since dot(x_p, cross(x_r, x_q)) = det(x_r, x_q, x_p).
std::pair<mpz_class, mpz_class> triples(const VectorTriple& X, const Vector& w) {
    Array3 A = zero3(), B = zero3();
    std::array<Array3, 2> U{zero3(), zero3()}, V{zero3(), zero3()};
    std::array<mpz_class, 2> r{0, 0};
    for (std::size_t p = 0; p < w.size(); ++p) {
        const Array3 v = column(X, p);
        const mpz_class cube = (w[p] * w[p]) * w[p];
        const auto [R0, R1] = prefixes(v, p + 1, A, B);
        const std::array<const Array3*, 2> R{&R0, &R1};
        for (int t = 0; t < 2; ++t) {
            r[t] += w[p] * dot(v, V[t]) - cube * dot(v, U[t]);
            for (int j = 0; j < 3; ++j) {
                mpz_addmul(U[t][j].get_mpz_t(), w[p].get_mpz_t(), (*R[t])[j].get_mpz_t());
                mpz_addmul(V[t][j].get_mpz_t(), cube.get_mpz_t(), (*R[t])[j].get_mpz_t());
            }
        }
    }
    // Each coefficient w_p w_q (w_q - w_p)(w_q + w_p) is a multiple of 6, so
    // a remainder here means the accumulation went wrong.
    for (int t = 0; t < 2; ++t) {
        if (!mpz_divisible_ui_p(r[t].get_mpz_t(), 6))
            throw std::runtime_error("inexact triple division");
        mpz_divexact_ui(r[t].get_mpz_t(), r[t].get_mpz_t(), 6);
    }
    return {r[0], r[1]};
}

} // namespace stagetally

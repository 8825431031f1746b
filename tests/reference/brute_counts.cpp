/*
 * Computes order counts for seven consecutive n at a time: a chain of vectors, each the transfer
 * of the one before, feeds seven numerators per septet, and each numerator is divided by a power
 * of q. The reversed ramp and its transfers are formed once, while the window into the chain
 * slides with k. Every quotient is checked for exactness and sign before it can be stored, even
 * when its n lies outside the requested range.
 */
#include "reference/brute_counts.hpp"

#include "reference/alphabets.hpp"
#include "reference/closed_sums.hpp"
#include "reference/transfer_matrix.hpp"

#include <array>
#include <stdexcept>
#include <string>

using reference::Triple;

namespace {
using Vec = std::vector<mpz_class>;

mpz_class dot_full(const Vec& a, const Vec& b) {
    mpz_class s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

// Both triple sums divided by 6, which must go exactly.
std::pair<mpz_class, mpz_class> triple_sums(const Triple& X, const Vec& w) {
    auto [first, second] = reference::triple_sum_times6(X, w);
    for (mpz_class* v : {&first, &second}) {
        if (*v % 6 != 0)
            throw std::runtime_error("reference: triple sum not divisible by 6");
        *v /= 6;
    }
    return {first, second};
}
} // namespace

std::vector<std::pair<std::uint32_t, mpz_class>>
brute_count_records(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet) {
    const std::uint64_t q = alphabet + 3ull;
    // N = q - 1, so hi in the transfer matrix stays below q and every matrix entry is positive.
    const std::size_t N = alphabet + 2;
    const std::uint32_t first_n = reference::effective_start(start, alphabet);
    std::vector<std::pair<std::uint32_t, mpz_class>> out;
    if (first_n > limit)
        return out;

    Vec ramp(N), rev(N), ones(N, 1);
    for (std::size_t i = 0; i < N; ++i) {
        ramp[i] = static_cast<unsigned long>(i + 1);
        rev[i] = static_cast<unsigned long>(N - i);
    }
    using reference::transfer_by_matrix;
    const Vec Br = transfer_by_matrix(rev, q);
    const Vec B2r = transfer_by_matrix(Br, q);
    const Vec B2ones = transfer_by_matrix(transfer_by_matrix(ones, q), q);

    const std::uint32_t last_septet = (limit - 21) / 7;
    std::vector<Vec> V{ramp}; // V[j] = B^j(ramp)
    // The last septet reads up to V[last_septet + 4]: limit 34 gives last_septet = 1 and needs six
    // vectors. The Triples below hold spans into V's vectors, so V is complete before the loop.
    while (V.size() < last_septet + 5)
        V.push_back(transfer_by_matrix(V.back(), q));

    const Triple reversed_images{rev, Br, B2r};
    const Triple mixed_images{rev, Br, B2ones};
    // Septet k covers n = 21 + 7k .. 27 + 7k. first_n = 30 starts at k = 1, where 28 and 29 are
    // computed and checked, then dropped.
    for (std::uint32_t k = (first_n - 21) / 7; k <= last_septet; ++k) {
        const Triple lower{V[k + 2], V[k + 1], V[k]};
        const Triple upper{V[k + 3], V[k + 2], V[k + 1]};
        const Triple raw{V[k + 4], V[k + 3], V[k + 2]};
        // d[i] comes from the vector one transfer before raw[i], so both must keep the same order.
        const reference::Array3 d{dot_full(V[k + 3], rev), dot_full(V[k + 2], rev),
                                  dot_full(V[k + 1], rev)};
        const auto [t1, t2] = triple_sums(upper, rev);
        const auto [p1, p2] = reference::pair_sum(raw, rev, d);
        const std::array<mpz_class, 7> numer{
            reference::cauchy_binet_sum(lower, reversed_images),
            reference::suffix_determinant_sum(lower, reversed_images),
            t1,
            t2,
            p1,
            p2,
            reference::cauchy_binet_sum(upper, mixed_images)};
        // Parallel to numer: entry i serves n = 21 + 7k + i, so neither order can change alone.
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

#include "plaintally/lanes/size_bound.hpp"

#include <algorithm>
#include <bit>

namespace plaintally {

mpz_class transfer_row_sum(std::uint64_t q) {
    // Row j of B sums to q (j+1)(q-j-1)/2 (B applied to the ones vector
    // solves 2 w[j] - w[j-1] - w[j+1] = q with zero ends); it is largest
    // where j+1 is nearest q/2.
    mpz_class best = 0;
    for (std::uint64_t i : {q / 2, (q + 1) / 2}) {
        if (i < 1 || i + 1 > q)
            continue;
        mpz_class row = static_cast<unsigned long>(q);
        row *= static_cast<unsigned long>(i);
        row *= static_cast<unsigned long>(q - i);
        row /= 2;
        best = std::max(best, row);
    }
    return best;
}

namespace {

std::size_t bits_of(const mpz_class& x) {
    return mpz_sizeinbase(x.get_mpz_t(), 2);
}

std::size_t widest(const Vector& v) {
    std::size_t bits = 0;
    for (const mpz_class& x : v)
        bits = std::max(bits, bits_of(x));
    return bits;
}

} // namespace

// With L < 2^l positions and |R_j| = |B^(k+j) ramp|_inf <= rho^(k+j) (q-1)
// below 2^x_j, |w| < 2^u, and y the widths of the second triple:
// - cb is det G with |G[i][j]| <= L 2^(x_i + y_j), a sum of 6 products of
//   one entry per row: below 2^(3 + 3l + sum x + sum y);
// - minimum_weighted sums L suffix determinants of that size: below
//   2^(3 + 4l + sum x + sum y);
// - the ordered triple sums, six times over: fewer than L^3/6 triples, each
//   |w_p w_q^3 - w_p^3 w_q| |det| (q - r) < 2 2^(4u) 6 2^(sum x) L: below
//   2^(1 + 4l + 4u + sum x);
// - the ordered pair sums: fewer than L^2/2 pairs, |w_p| (p - q) |det(I, x_q,
//   x_p)| < 2^u L 6 2^(z + two widest x), |I_j| < L 2^(x + u) below 2^z:
//   below 2^(2 + 3l + u + z + two widest x).
std::size_t numerator_bits(const Weights& weights, const mpz_class& rho, const mpz_class& chain_bound) {
    const std::size_t l = std::bit_width(weights.w.size());
    const std::size_t u = widest(weights.w);
    std::array<std::size_t, 5> x;
    mpz_class bound = chain_bound;
    for (int j = 0; j < 5; ++j) {
        x[j] = bits_of(bound);
        bound *= rho;
    }
    const std::size_t lower = x[0] + x[1] + x[2], upper = x[1] + x[2] + x[3];
    const std::size_t weighted = u + widest(weights.Bw) + widest(weights.B2w);
    const std::size_t mixed = u + widest(weights.Bw) + widest(weights.B2ones);
    const std::size_t z = l + u + std::max({x[1], x[2], x[3]});
    const std::size_t ahead_two = x[4] + x[3]; // the chain only grows: R4, R3 are the widest
    return std::max({3 + 3 * l + lower + weighted, 3 + 4 * l + lower + weighted,
                     1 + 4 * l + 4 * u + upper, 2 + 3 * l + u + z + ahead_two,
                     3 + 3 * l + upper + mixed});
}

} // namespace plaintally

#include "stagetally/numerator_bound.hpp"

#include <algorithm>
#include <bit>

namespace stagetally {

std::size_t vector_bits(const Vector& v) {
    // The widest entries have the most limbs: only those need their bits.
    std::size_t limbs = 0, bits = 0;
    for (const mpz_class& x : v)
        limbs = std::max(limbs, mpz_size(x.get_mpz_t()));
    for (const mpz_class& x : v)
        if (mpz_size(x.get_mpz_t()) == limbs)
            bits = std::max(bits, mpz_sizeinbase(x.get_mpz_t(), 2));
    return bits;
}

// Notation: L positions, L < 2^l; |w| = |r[p]| < 2^w; x_j the bits of the
// j-th vector of the triple the kernel walks, y_j those of the second triple.
// A column's triple product det(a, b, c) with a, b, c drawn one from each of
// three vectors is a sum of 6 products, one entry of each vector.
//
// contraction: M[i][j] = dot(Xj, Yi) has L terms, |M[i][j]| < L 2^(xj+yi);
//   det M is 6 products of one entry per row and column:
//   |c| < 6 L^3 2^(sum x + sum y) < 2^(3 + 3l + sum x + sum y).
// weighted_min: the sum over L positions of suffix determinants, each bounded
//   as above: < 2^(3 + 4l + sum x + sum y).
// triple sums (six times the triples): fewer than L^3/6 triples r < q < p,
//   coefficient |w_p w_q^3 - w_p^3 w_q| < 2 2^(4w), |det| < 6 2^(sum x), and
//   the factor q - r < L: < 2 L^4 2^(4w + sum x) < 2^(1 + 4l + 4w + sum x).
// pairs: fewer than L^2/2 pairs, |w_p| < 2^w, p - q < L, and det(d, x_q, x_p)
//   is 6 products d_i X_j[q] X_k[p] with i, j, k distinct, so below
//   6 2^(D + the two largest x); |d_i| = |dot(S.primitive, r)| < L 2^(x + w)
//   gives D: < 3 L^3 2^(w + D + top two x) < 2^(2 + 3l + w + D + top two x).
std::size_t numerator_bound_bits(const std::array<Stage, 5>& S, const FixedImages& fixed) {
    const std::size_t l = std::bit_width(fixed.r.size());
    const std::size_t w = vector_bits(fixed.r);
    // raw = content primitive: its bits are at most those of the two.
    std::array<std::size_t, 5> prim{}, raw{};
    for (int j = 0; j < 5; ++j)
        prim[j] = vector_bits(S[j].primitive);
    for (int j = 2; j < 5; ++j) {
        mpz_class content;
        mpz_divexact(content.get_mpz_t(), S[j].scale.get_mpz_t(), S[j - 1].scale.get_mpz_t());
        raw[j] = prim[j] + mpz_sizeinbase(content.get_mpz_t(), 2);
    }
    const std::size_t lower = prim[2] + prim[1] + prim[0];
    const std::size_t upper = prim[3] + prim[2] + prim[1];
    const std::size_t reversed = w + vector_bits(fixed.Br) + vector_bits(fixed.B2r);
    const std::size_t mixed = w + vector_bits(fixed.Br) + vector_bits(fixed.B2ones);
    const std::size_t D = l + w + std::max({prim[3], prim[2], prim[1]});
    const std::size_t raw_top_two =
        raw[4] + raw[3] + raw[2] - std::min({raw[4], raw[3], raw[2]});

    const std::size_t c1 = 3 + 3 * l + lower + reversed;
    const std::size_t m = 3 + 4 * l + lower + reversed;
    const std::size_t t = 1 + 4 * l + 4 * w + upper;
    const std::size_t p = 2 + 3 * l + w + D + raw_top_two;
    const std::size_t c2 = 3 + 3 * l + upper + mixed;
    return std::max({c1, m, t, p, c2});
}

} // namespace stagetally

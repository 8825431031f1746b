#include "stagetally/residue/bound.hpp"

#include "stagetally/kernels.hpp"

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

namespace stagetally {

namespace {

// The least integer not below sqrt(x), x >= 0.
mpz_class ceil_sqrt(const mpz_class& x) {
    mpz_class root, rest;
    mpz_sqrtrem(root.get_mpz_t(), rest.get_mpz_t(), x.get_mpz_t());
    if (rest != 0)
        ++root;
    return root;
}

// det of the Gram matrix of a, b, c: ||a ^ b ^ c||^2.
mpz_class gram_determinant(const Vector& a, const Vector& b, const Vector& c) {
    const Array3 rows[3] = {{dot(a, a), dot(a, b), dot(a, c)},
                            {dot(b, a), dot(b, b), dot(b, c)},
                            {dot(c, a), dot(c, b), dot(c, c)}};
    return dot(rows[0], cross(rows[1], rows[2]));
}

mpz_class binomial(std::size_t n, unsigned long k) {
    mpz_class b;
    mpz_bin_uiui(b.get_mpz_t(), static_cast<unsigned long>(n), k);
    return b;
}

// An upper bound of lambda_1 lambda_2 lambda_3 2^64, the product of the
// three largest eigenvalues of the transfer B times 2^64.
// B = q Delta^-1 with Delta the second difference of size L = q - 1 with
// zero ends, whose eigenvalues are 4 sin^2(m pi / 2q), m = 1..L; so B is
// symmetric positive definite with lambda_m = q / (4 sin^2(m pi / 2q)).
// With a rational pi_low < pi, a_m = m pi_low / 2q < x_m = m pi / 2q <=
// 3 pi / 8 < pi / 2, where sin increases, so sin x_m >= sin a_m; and
// sin a >= a - a^3/3! + a^5/5! - a^7/7! - a^9/9! (Taylor to degree 8 with
// the Lagrange remainder cos(xi) a^9/9! >= -a^9/9!). That lower bound s_m of
// the sine, positive here, gives lambda_m <= q / 4 s_m^2, evaluated in exact
// rationals and rounded up.
mpz_class transfer_growth(std::uint64_t q) {
    const mpq_class pi_low(mpz_class(3141592653589793ul), mpz_class("1000000000000000"));
    mpq_class product = 1;
    const std::uint64_t L = q - 1;
    for (std::uint64_t m = 1; m <= 3 && m <= L; ++m) {
        mpq_class a = pi_low * static_cast<unsigned long>(m) / static_cast<unsigned long>(2 * q);
        a.canonicalize();
        const mpq_class a2 = a * a;
        // a (1 - a2/6 (1 - a2/20 (1 - a2/42 (1 + a2/72)))): the five terms.
        mpq_class s = a * (1 - a2 / 6 * (1 - a2 / 20 * (1 - a2 / 42 * (1 + a2 / 72))));
        s.canonicalize();
        mpq_class lambda = mpq_class(static_cast<unsigned long>(q)) / (4 * s * s);
        lambda.canonicalize();
        product *= lambda;
    }
    product *= mpq_class(mpz_class(1) << 64);
    mpz_class bound;
    mpz_cdiv_q(bound.get_mpz_t(), product.get_num_mpz_t(), product.get_den_mpz_t());
    return bound;
}

mpz_class content_of_stage(const std::array<Stage, 5>& S, int j) {
    mpz_class g;
    mpz_divexact(g.get_mpz_t(), S[j].scale.get_mpz_t(), S[j - 1].scale.get_mpz_t());
    return g;
}

} // namespace

// Columns: X_s is the 3-vector of the window's entries at position s, Y_s
// likewise; det(X_a, X_b, X_c) for a < b < c are the coordinates of wedge^3 X.
//
// contraction(X, Y) = <wedge^3 X, wedge^3 Y> (Cauchy-Binet): ||Z|| = ||wedge^3 Y||.
// weighted_min(X, Y) = sum over a < b < c of (a + 1) det(X_abc) det(Y_abc):
//   ||Z|| <= L ||wedge^3 Y||.
// triple sums: Z_abc = w_c w_b (w_b^2 - w_c^2), times (b - a) < L for the
//   second; |Z_abc| <= w^4 with w = max |w_s| over C(L, 3) coordinates, so
//   ||Z|| <= sqrt(C(L, 3)) w^4 (times L).
// pair sums, on the raw window (B X rows) with d = X r: the column of B X at
//   q is sum_a B[q][a] X_a and d = sum_s r_s X_s, so det(d, (BX)_q, (BX)_p) =
//   <wedge^3 X, r ^ beta_q ^ beta_p> with beta_q row q of B, and
//   ||Z|| <= sum_{q<p} |w_p| ||r|| ||beta_q|| ||beta_p||
//        <= w ||r|| C(L, 2) L e^2 (times L for the second), where every
//   entry of B, min(i, j)(q - max(i, j)) for 1-based i, j, is at most
//   e = floor(q^2 / 4), so ||beta_q||^2 <= L e^2.
ImageNorms image_norms(const FixedImages& fixed) {
    const std::size_t L = fixed.r.size();
    const std::uint64_t q = L + 1;
    ImageNorms images;
    const mpz_class reversed = ceil_sqrt(gram_determinant(fixed.r, fixed.Br, fixed.B2r));
    const mpz_class mixed = ceil_sqrt(gram_determinant(fixed.r, fixed.Br, fixed.B2ones));
    const unsigned long length = static_cast<unsigned long>(L);
    mpz_class w = 0;
    for (const mpz_class& x : fixed.r)
        if (abs(x) > w)
            w = abs(x);
    const mpz_class w4 = w * w * w * w;
    const mpz_class triples = ceil_sqrt(binomial(L, 3) * w4 * w4);
    const mpz_class e = mpz_class(static_cast<unsigned long>(q * q / 4));
    const mpz_class pair_factor = w * binomial(L, 2) * length * e * e;
    const mpz_class pairs = ceil_sqrt(pair_factor * pair_factor * dot(fixed.r, fixed.r));
    images.tensor = {reversed, reversed * length, triples, triples * length,
                     pairs,    pairs * length,    mixed};
    images.transfer_growth = transfer_growth(q);
    return images;
}

WindowNorms exact_window_norms(const std::array<Stage, 5>& S) {
    return {ceil_sqrt(gram_determinant(S[2].primitive, S[1].primitive, S[0].primitive)),
            ceil_sqrt(gram_determinant(S[3].primitive, S[2].primitive, S[1].primitive))};
}

// wedge^3 (B X) = (wedge^3 B)(wedge^3 X), and the operator norm of wedge^3 B
// is lambda_1 lambda_2 lambda_3 (B symmetric positive definite); the next
// upper window is B X / (g3, g2, g1) row by row, which divides wedge^3 by
// the product of the three contents.
WindowNorms next_window_norms(const WindowNorms& norms, const std::array<Stage, 5>& next,
                              const ImageNorms& images) {
    WindowNorms out;
    out.lower = norms.upper;
    const mpz_class divisor = (content_of_stage(next, 3) * content_of_stage(next, 2) *
                               content_of_stage(next, 1))
                              << 64;
    const mpz_class grown = norms.upper * images.transfer_growth;
    mpz_cdiv_q(out.upper.get_mpz_t(), grown.get_mpz_t(), divisor.get_mpz_t());
    return out;
}

std::size_t exterior_bound_bits(const WindowNorms& norms, const ImageNorms& images) {
    std::size_t bits = 1;
    for (std::size_t i = 0; i < 7; ++i) {
        const mpz_class bound = (i <= 1 ? norms.lower : norms.upper) * images.tensor[i];
        bits = std::max(bits, mpz_sizeinbase(bound.get_mpz_t(), 2));
    }
    return bits;
}

} // namespace stagetally

#include "plaintally/lanes/wedge_bound.hpp"

#include "plaintally/transfer.hpp"

#include <algorithm>
#include <stdexcept>

// Derivation. Write X for the L x 3 matrix of a window's three vectors and
// X_S for its rows S = {i < j < k}; (wedge^3 X)_S = det X_S, and
// |wedge^3 X|^2 = sum_S det(X_S)^2 = det(X^T X) (Cauchy-Binet). For any
// L x 3 matrix Y, det(X^T Y) = sum_S det X_S det Y_S = <wedge^3 X, wedge^3 Y>.
//
// - 0, cb(lower, (w, Bw, B2w)) = det(X^T Y): Z = wedge^3 Y, |Z|^2 = Gram det.
// - 6, cb(upper, (w, Bw, B2ones)): the same with its own Y.
// - 1, minimum_weighted(lower, Y) = sum_p det(suffix matrix from p) =
//   sum_p sum_{S >= p} det X_S det Y_S, so Z_S = (min S + 1) det Y_S and
//   |Z|^2 = sum_S (min S + 1)^2 det(Y_S)^2 = sum_p (2p + 1) G_p, G_p the
//   Gram det of Y's rows p .. L-1 ((p+1)^2 - p^2 summed up to min S).
// - 2, 3, six times the triple sums of upper: Z_{r<q<p} = c(q, p) and
//   c(q, p) (q - r), c = w_p w_q^3 - w_p^3 w_q; summing r < q first,
//   |Z|^2 = sum_{q<p} c^2 f(q), f(q) = q or sum_{t<=q} t^2 = q(q+1)(2q+1)/6.
// - 4, 5, ordered_pair(ahead, w, d): with U = upper (R3, R2, R1), ahead is
//   B U and d = U^T w, so the column of ahead at q is U^T b_q (b_q = B e_q,
//   B symmetric) and det(d, x_q, x_p) = det(U^T [w b_q b_p]) =
//   <wedge^3 U, w ^ b_q ^ b_p>. Hence Z = w ^ P, P = sum_{q<p} c_qp b_q ^ b_p
//   with c_qp = w_p (resp. (p - q) w_p): as a matrix P = B C B, C the
//   antisymmetric matrix with C[q][p] = c_qp above the diagonal. For a
//   vector and a 2-form |w ^ P|^2 = |w|^2 |P|^2 - |P w|^2 (take w along a
//   basis vector: the terms of P that hold it drop out), |P|^2 =
//   sum_{i<j} P_ij^2.
//
// Growth: B = q Delta^-1 is symmetric positive definite with eigenvalues
// lambda_m = q / (4 sin^2(m pi / 2q)), m = 1 .. L, decreasing in m; the
// largest singular value of wedge^3 B is lambda1 lambda2 lambda3, so
// |wedge^3 (B X)| <= lambda1 lambda2 lambda3 |wedge^3 X|, and the upper
// window is B applied to the lower one. For x in [0, pi/2], sin x >= the
// Taylor polynomial x - x^3/6 + x^5/120 - x^7/5040 (the remainder
// cos(xi) x^9 / 9! is not negative), and sin is increasing there, so with a
// rational pi_low < pi and x_m = m pi_low / 2q < m pi / 2q <= 3 pi / 8
// (q >= 4), sin(m pi / 2q) >= T(x_m) > 0.

namespace plaintally {

namespace {

__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;

mpz_class inner_of(const Vector& a, const Vector& b) {
    mpz_class s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        mpz_addmul(s.get_mpz_t(), a[i].get_mpz_t(), b[i].get_mpz_t());
    return s;
}

mpz_class determinant3(const std::array<std::array<mpz_class, 3>, 3>& G) {
    return G[0][0] * (G[1][1] * G[2][2] - G[1][2] * G[2][1]) - G[0][1] * (G[1][0] * G[2][2] - G[1][2] * G[2][0]) +
           G[0][2] * (G[1][0] * G[2][1] - G[1][1] * G[2][0]);
}

mpz_class ceil_root(const mpz_class& x) {
    if (sgn(x) < 0) // a sum of squares: the arithmetic went wrong
        throw std::runtime_error("negative tensor norm");
    mpz_class root, rest;
    mpz_sqrtrem(root.get_mpz_t(), rest.get_mpz_t(), x.get_mpz_t());
    if (sgn(rest) != 0)
        ++root;
    return root;
}

// sum_p (2p + 1) det(Gram of rows p .. L-1 of (a, b, c)).
mpz_class suffix_weighted_gram(const Vector& a, const Vector& b, const Vector& c) {
    const std::array<const Vector*, 3> Y{&a, &b, &c};
    std::array<std::array<mpz_class, 3>, 3> G;
    for (auto& row : G)
        for (auto& x : row)
            x = 0;
    mpz_class total = 0;
    for (std::size_t p = a.size(); p-- > 0;) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mpz_addmul(G[i][j].get_mpz_t(), (*Y[i])[p].get_mpz_t(), (*Y[j])[p].get_mpz_t());
        total += determinant3(G) * static_cast<unsigned long>(2 * p + 1);
    }
    return total;
}

// sum_{q<p} (w_p w_q^3 - w_p^3 w_q)^2 f(q) for f(q) = q and
// f(q) = q(q+1)(2q+1)/6: the square expands into w_p^2 w_q^6 - 2 w_p^4 w_q^4
// + w_p^6 w_q^2, each a prefix sum over q times a power of w_p.
std::array<mpz_class, 2> triple_tensor_norms(const Vector& w) {
    std::array<mpz_class, 2> total{0, 0};
    std::array<std::array<mpz_class, 3>, 2> prefix; // [f][power 6, 4, 2]
    for (auto& f : prefix)
        for (auto& x : f)
            x = 0;
    for (std::size_t p = 0; p < w.size(); ++p) {
        const mpz_class w2 = w[p] * w[p], w4 = w2 * w2, w6 = w4 * w2;
        for (int f = 0; f < 2; ++f)
            total[f] += w2 * prefix[f][0] - 2 * w4 * prefix[f][1] + w6 * prefix[f][2];
        const unsigned long q = static_cast<unsigned long>(p);
        mpz_class squares = mpz_class(q) * (q + 1) * (2 * q + 1) / 6;
        const std::array<mpz_class, 2> weight{mpz_class(q), squares};
        for (int f = 0; f < 2; ++f) {
            prefix[f][0] += weight[f] * w6;
            prefix[f][1] += weight[f] * w4;
            prefix[f][2] += weight[f] * w2;
        }
    }
    return total;
}

// Sums of squares of 128-bit magnitudes in 256 bits.
struct SquareSum {
    std::array<std::uint64_t, 4> limb{};

    void add_at(std::size_t at, UWide x) {
        for (std::size_t i = at; i < limb.size() && x != 0; ++i) {
            const UWide s = UWide{limb[i]} + static_cast<std::uint64_t>(x);
            limb[i] = static_cast<std::uint64_t>(s);
            x = (x >> 64) + (s >> 64);
        }
        if (x != 0)
            throw std::runtime_error("pair tensor norm overflow");
    }
    void add_square(Wide v) {
        const UWide m = v < 0 ? -static_cast<UWide>(v) : static_cast<UWide>(v);
        const UWide h = m >> 64, l = static_cast<std::uint64_t>(m);
        add_at(0, l * l);
        add_at(1, 2 * h * l); // h < 2^43: no wrap
        add_at(2, h * h);
    }
    mpz_class value() const {
        mpz_class x;
        mpz_import(x.get_mpz_t(), limb.size(), -1, sizeof(std::uint64_t), 0, 0, limb.data());
        return x;
    }
};

// B v for the span q on 128-bit integers (dirichlet's recursion).
void transfer_wide(const std::vector<Wide>& v, std::uint64_t q, std::vector<Wide>& out) {
    const std::size_t L = v.size();
    Wide slope = 0, level = 0;
    for (std::size_t i = 0; i < L; ++i)
        slope += static_cast<Wide>(q - 1 - i) * v[i];
    out.resize(L);
    for (std::size_t j = 0; j < L; ++j) {
        level += slope;
        out[j] = level;
        slope -= static_cast<Wide>(q) * v[j];
    }
}

// C v exactly, C[i][k] = c_ik above the diagonal and -c_ki below, c_ik =
// w_k (spread false) or (k - i) w_k (spread true).
Vector antisymmetric_times(const Vector& w, const Vector& v, bool spread) {
    const std::size_t L = w.size();
    Vector out(L);
    // Above: sum_{k>i} w_k v_k (k - i)^s; below: -w_i sum_{k<i} v_k (i - k)^s.
    mpz_class above = 0, above_k = 0, below = 0, below_k = 0;
    for (std::size_t k = 0; k < L; ++k) {
        above += w[k] * v[k];
        above_k += w[k] * v[k] * static_cast<unsigned long>(k);
    }
    for (std::size_t i = 0; i < L; ++i) {
        above -= w[i] * v[i];
        above_k -= w[i] * v[i] * static_cast<unsigned long>(i);
        const unsigned long ii = static_cast<unsigned long>(i);
        const mpz_class a = spread ? above_k - ii * above : above;
        const mpz_class b = spread ? ii * below - below_k : below;
        out[i] = a - w[i] * b;
        below += v[i];
        below_k += v[i] * ii;
    }
    return out;
}

// |w ^ B C B|^2 for both spreads of C.
std::array<mpz_class, 2> pair_tensor_norms(const Vector& w, const Vector& Bw, std::uint64_t q) {
    const std::size_t L = w.size();
    std::vector<Wide> wide_w(L);
    for (std::size_t i = 0; i < L; ++i)
        wide_w[i] = static_cast<Wide>(w[i].get_si());
    // |P|^2 column by column: column j of B C B is B (C b_j).
    std::array<SquareSum, 2> norm;
    std::vector<Wide> b(L), c(L), column;
    for (std::size_t j = 0; j < L; ++j) {
        for (std::size_t i = 0; i < L; ++i)
            b[i] = static_cast<Wide>((std::min(i, j) + 1) * (q - std::max(i, j) - 1));
        for (int spread = 0; spread < 2; ++spread) {
            Wide above = 0, above_k = 0, below = 0, below_k = 0;
            for (std::size_t k = 0; k < L; ++k) {
                above += wide_w[k] * b[k];
                above_k += wide_w[k] * b[k] * static_cast<Wide>(k);
            }
            for (std::size_t i = 0; i < L; ++i) {
                const Wide wb = wide_w[i] * b[i], ii = static_cast<Wide>(i);
                above -= wb;
                above_k -= wb * ii;
                c[i] = spread ? (above_k - ii * above) - wide_w[i] * (ii * below - below_k)
                              : above - wide_w[i] * below;
                below += b[i];
                below_k += b[i] * ii;
            }
            transfer_wide(c, q, column);
            for (std::size_t i = 0; i < j; ++i)
                norm[spread].add_square(column[i]);
        }
    }
    const mpz_class ww = inner_of(w, w);
    std::array<mpz_class, 2> result;
    for (int spread = 0; spread < 2; ++spread) {
        const Vector Pw = dirichlet(antisymmetric_times(w, Bw, spread != 0), q);
        result[spread] = ww * norm[spread].value() - inner_of(Pw, Pw);
    }
    return result;
}

} // namespace

mpz_class gram_determinant(const Vector& a, const Vector& b, const Vector& c) {
    const std::array<const Vector*, 3> Y{&a, &b, &c};
    std::array<std::array<mpz_class, 3>, 3> G;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            G[i][j] = inner_of(*Y[i], *Y[j]);
    return determinant3(G);
}

std::array<mpz_class, 7> tensor_norms_squared(const Weights& W, std::uint64_t q) {
    const auto [t0, t1] = triple_tensor_norms(W.w);
    const auto [p0, p1] = pair_tensor_norms(W.w, W.Bw, q);
    return {gram_determinant(W.w, W.Bw, W.B2w), suffix_weighted_gram(W.w, W.Bw, W.B2w), t0, t1, p0, p1,
            gram_determinant(W.w, W.Bw, W.B2ones)};
}

mpz_class three_eigenvalue_growth(std::uint64_t q) {
    if (q < 4)
        throw std::runtime_error("transfer span below 4");
    // 314159265358979 / 10^14 < pi.
    const mpq_class pi_low(mpz_class("314159265358979"), mpz_class("100000000000000"));
    mpq_class growth = 1;
    for (unsigned long m = 1; m <= 3; ++m) {
        mpq_class x = pi_low * m / (2 * mpz_class(static_cast<unsigned long>(q)));
        x.canonicalize();
        const mpq_class x2 = x * x;
        // x (1 - x^2/6 (1 - x^2/20 (1 - x^2/42))): the terms to x^7.
        const mpq_class sine_low = x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42)));
        growth *= mpq_class(static_cast<unsigned long>(q)) / (4 * sine_low * sine_low);
        growth.canonicalize();
    }
    growth *= mpq_class(mpz_class(1) << wedge_fraction_bits);
    mpz_class up;
    mpz_cdiv_q(up.get_mpz_t(), growth.get_num_mpz_t(), growth.get_den_mpz_t());
    return up;
}

mpz_class fixed_point_root(const mpz_class& squared) {
    return ceil_root(squared << (2 * wedge_fraction_bits));
}

mpz_class grown_norm(const mpz_class& norm, const mpz_class& growth) {
    mpz_class out = norm * growth;
    mpz_cdiv_q_2exp(out.get_mpz_t(), out.get_mpz_t(), wedge_fraction_bits);
    return out;
}

WedgeBound wedge_bound_for(const Weights& weights, std::uint64_t q) {
    WedgeBound bound;
    if (q > wedge_largest_span || q < 4)
        return bound;
    const std::size_t L = static_cast<std::size_t>(q - 1);
    Vector ramp(L);
    for (std::size_t i = 0; i < L; ++i)
        ramp[i] = static_cast<unsigned long>(i + 1);
    const Vector R1 = dirichlet(ramp, q), R2 = dirichlet(R1, q);
    const std::array<mpz_class, 7> squared = tensor_norms_squared(weights, q);
    for (int i = 0; i < 7; ++i)
        bound.tensor_norm[i] = ceil_root(squared[i]);
    bound.growth = three_eigenvalue_growth(q);
    bound.window = fixed_point_root(gram_determinant(R2, R1, ramp));
    bound.available = true;
    return bound;
}

std::size_t wedge_numerator_bits(const std::array<mpz_class, 7>& tensor_norm, const mpz_class& lower,
                                 const mpz_class& upper) {
    std::size_t bits = 0;
    for (int i = 0; i < 7; ++i) {
        mpz_class top = (reads_upper_window[i] ? upper : lower) * tensor_norm[i];
        mpz_cdiv_q_2exp(top.get_mpz_t(), top.get_mpz_t(), wedge_fraction_bits);
        // |N| <= top < 2^(bit length of top).
        if (sgn(top) != 0)
            bits = std::max(bits, mpz_sizeinbase(top.get_mpz_t(), 2));
    }
    return bits;
}

std::size_t wedge_numerator_bits(const WedgeBound& bound) {
    return wedge_numerator_bits(bound.tensor_norm, bound.window, grown_norm(bound.window, bound.growth));
}

void next_wedge_bound(WedgeBound& bound) {
    if (bound.available)
        bound.window = grown_norm(bound.window, bound.growth);
}

} // namespace plaintally

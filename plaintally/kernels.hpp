#pragma once
// Trilinear kernels on 3-arrays and on triples of transfer vectors, with
// the weighted suffix-determinant sum obtained through the adjugate. Each is
// a template over an Arithmetic (arithmetic.hpp: exact integers or residue
// lanes); the exact forms are declared at the end.
#include "plaintally/arithmetic.hpp"
#include "plaintally/exact_arithmetic.hpp"
#include "plaintally/transfer.hpp"

#include <array>
#include <span>
#include <utility>

namespace plaintally {

template <Arithmetic Ar> using Entries = std::span<const typename Ar::Stored>;
// Three read-only vectors of one length; the column at position p is
// (X[0][p], X[1][p], X[2][p]).
template <Arithmetic Ar> using TripleOf = std::array<Entries<Ar>, 3>;

using Array3 = BigIntegers::Array3;
using Matrix3 = std::array<Array3, 3>; // M[i][j]: row i, column j
using VectorTriple = TripleOf<BigIntegers>;

// The three entries of X at position p: references for exact integers,
// loaded lanes for residues.
template <Arithmetic Ar> Column<Ar> triple_at(const TripleOf<Ar>& X, std::size_t p) {
    return {Ar::load(X[0][p]), Ar::load(X[1][p]), Ar::load(X[2][p])};
}

// Component i = a_j b_k - a_k b_j with (i, j, k) a cyclic shift of (0, 1, 2),
// each formed by cross_term(out, a_j, b_k, a_k, b_j): the arithmetic's own
// cross term, or one of the forms that read or leave partly reduced values.
template <class Out, class A, class B, class CrossTerm>
void exterior_by(Out& out, const A& a, const B& b, CrossTerm cross_term) {
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        cross_term(out[i], a[j], b[k], a[k], b[j]);
    }
}
template <Arithmetic Ar, class A, class B>
void exterior_into(const Ar& ar, typename Ar::Array3& out, const A& a, const B& b) {
    exterior_by(out, a, b, [&](auto&... v) { ar.cross_term(v...); });
}

// Running sums that are only added to and read as the b and d of cross
// terms (the suffix walk's N, the triple sums' W1 and W3) may stay below
// twice the modulus in lanes that offer it: each product they take in then
// skips its last conditional subtraction, and the cross terms that read
// them take 2m - d in place of m - d (lanes.hpp). settle_running brings
// such a sum back into the arithmetic's own range.
template <Arithmetic Ar, class A, class B>
void add_to_running(const Ar& ar, typename Ar::Value& acc, const A& a, const B& b) {
    if constexpr (requires { ar.addmul_below_2m(acc, a, b); })
        ar.addmul_below_2m(acc, a, b);
    else
        ar.addmul(acc, a, b);
}
template <Arithmetic Ar, class A, class C>
void cross_term_of_running(const Ar& ar, typename Ar::Value& out, const A& a, const typename Ar::Value& b,
                           const C& c, const typename Ar::Value& d) {
    if constexpr (requires { ar.cross_term_below_2m(out, a, b, c, d); })
        ar.cross_term_below_2m(out, a, b, c, d);
    else
        ar.cross_term(out, a, b, c, d);
}
template <Arithmetic Ar> void settle_running(const Ar& ar, typename Ar::Value& x) {
    if constexpr (requires { ar.canonical(x); })
        ar.canonical(x);
}

// Lanes whose values may stay partly reduced while they only go on into
// further products: each product skips its last conditional subtraction,
// and what reads such a value takes it within the bounds that lanes.hpp
// derives. The walk's U and V (and the triple sums' Z) come out of their
// cross terms partly reduced, and the exterior product of two of them comes
// out reduced again.
template <class Ar>
concept PartlyReducing = Arithmetic<Ar> && requires(const Ar& ar, typename Ar::Value& out, typename Ar::Value& wide,
                                                     const typename Ar::Value& a, const typename Ar::Array3& x) {
    ar.mul_partly_reduced(out, a, a);
    ar.cross_term_partly_reduced(out, a, a, a, a);
    ar.inner3_partly_reduced(out, x, x);
    ar.add_below_2m(out, a);
    ar.cross_wide_below_2m(wide, a, a, a, a);
    ar.cross_term_below_2m(out, a, a, a, a);
};

// out = sum of a[i] b[i] over the length of a. Lanes that can sum many
// products before reducing do so (inner_lazily).
template <Arithmetic Ar>
void inner_into(const Ar& ar, typename Ar::Value& out, Entries<Ar> a, Entries<Ar> b) {
    if constexpr (requires { ar.inner_lazily(out, a, b); }) {
        ar.inner_lazily(out, a, b);
    } else {
        ar.zero(out);
        for (std::size_t i = 0; i < a.size(); ++i)
            ar.addmul(out, Ar::load(a[i]), Ar::load(b[i]));
    }
}

// Cofactor expansion along row 0.
template <Arithmetic Ar>
typename Ar::Value determinant(const Ar& ar, const std::array<typename Ar::Array3, 3>& M) {
    typename Ar::Value minor, result;
    ar.cross_term(minor, M[1][1], M[2][2], M[1][2], M[2][1]);
    ar.mul(result, M[0][0], minor);
    ar.cross_term(minor, M[1][0], M[2][2], M[1][2], M[2][0]);
    ar.submul(result, M[0][1], minor);
    ar.cross_term(minor, M[1][0], M[2][1], M[1][1], M[2][0]);
    ar.addmul(result, M[0][2], minor);
    return result;
}

// det G with G[i][j] = inner(Xi, Yj). By Cauchy-Binet this is the sum over
// position triples q0 < q1 < q2 of det(x_q0, x_q1, x_q2) det(y_q0, y_q1, y_q2).
template <Arithmetic Ar> typename Ar::Value cb(const Ar& ar, const TripleOf<Ar>& X, const TripleOf<Ar>& Y) {
    std::array<typename Ar::Array3, 3> G;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inner_into(ar, G[i][j], X[i], Y[j]);
    return determinant(ar, G);
}

// Adding position p to the suffix matrix N is the rank-one update
// N + b a^T (a = x_p, b = y_p), and det(N + b a^T) - det N = a . adj(N) b
// (matrix determinant lemma), where adj(N) b = b0 cross(N1, N2)
// + b1 cross(N2, N0) + b2 cross(N0, N1) for the rows N0, N1, N2. Instead of
// three cross products, U = b0 N1 - b1 N0 and V = b0 N2 - b2 N0 give
// exterior(U, V) = b0 adj(N) b, so the change is D / b0 with
// D = a . exterior(U, V). Summing (p+1) times the change over the positions
// gives the sum of the suffix determinants.
//
// pivots[p] is what the arithmetic divides by at p: the exact Y0[p] for
// exact integers (checked positive, and D checked divisible by it), the
// residues of Y0[p]^-1 for residues, where a division cannot be tested: a
// multiple of a large prime is no test of exactness, and modulo the pivot
// itself U = -b1 N0 and V = -b2 N0 make D vanish whatever the data. There the
// spare primes and the byte comparison with the other generator stand guard.
//
// The walk ends with every position in the suffix: N[s][r] = inner(Xr, Ys),
// the Gram matrix of cb(X, Y) transposed, which suffix_walk hands on with
// the sum so that cb(X, Y) costs one determinant more.
template <Arithmetic Ar> struct SuffixWalk {
    typename Ar::Value weighted;              // the weighted suffix-determinant sum
    std::array<typename Ar::Array3, 3> whole; // N over every position
};

// One position of the walk: Q = the change of the suffix determinant when
// position p (columns a of X, b of Y) joins, D / b0 by way of the pivot; then
// p joins N. scratch only saves its values' storage between positions.
template <Arithmetic Ar> struct WalkScratch {
    typename Ar::Array3 U, V, E;
    typename Ar::Value D;
};

template <Arithmetic Ar, class Col>
void suffix_walk_step(const Ar& ar, std::array<typename Ar::Array3, 3>& N, const Col& a, const Col& b,
                      const typename Ar::Pivot& pivot, typename Ar::Value& Q, WalkScratch<Ar>& scratch) {
    auto& [U, V, E, D] = scratch;
    Ar::check_pivot(pivot);
    if constexpr (PartlyReducing<Ar>) {
        // U and V partly reduced (below 1.654 m, N below 2m), E = U x V
        // reduced again, D and Q = D / b0 partly reduced (below 1.422 m and
        // 1.2 m): Q only goes on into products. A lane's pivot is the
        // inverse it multiplies by.
        for (int c = 0; c < 3; ++c) {
            ar.cross_term_partly_reduced(U[c], b[0], N[1][c], b[1], N[0][c]);
            ar.cross_term_partly_reduced(V[c], b[0], N[2][c], b[2], N[0][c]);
        }
        exterior_by(E, U, V, [&](auto&... v) { ar.cross_term_below_2m(v...); });
        ar.inner3_partly_reduced(D, a, E);
        ar.mul_partly_reduced(Q, D, Ar::load(pivot));
    } else {
        for (int c = 0; c < 3; ++c) {
            cross_term_of_running(ar, U[c], b[0], N[1][c], b[1], N[0][c]);
            cross_term_of_running(ar, V[c], b[0], N[2][c], b[2], N[0][c]);
        }
        exterior_into(ar, E, U, V);
        ar.zero(D);
        ar.add_inner3(D, a, E);
        ar.divide_by_pivot(Q, D, pivot);
    }
    // Only now does position p join the suffix.
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s)
            add_to_running(ar, N[s][r], a[r], b[s]);
}

template <Arithmetic Ar>
SuffixWalk<Ar> suffix_walk(const Ar& ar, const TripleOf<Ar>& X, const TripleOf<Ar>& Y,
                           std::span<const typename Ar::Pivot> pivots) {
    const std::size_t L = X[0].size();
    SuffixWalk<Ar> walk;
    auto& N = walk.whole;
    for (auto& row : N)
        for (auto& x : row)
            ar.zero(x);
    WalkScratch<Ar> scratch;
    typename Ar::Value& result = walk.weighted;
    typename Ar::Value Q;
    ar.zero(result);
    for (std::size_t p = L; p-- > 0;) {
        suffix_walk_step(ar, N, triple_at<Ar>(X, p), triple_at<Ar>(Y, p), pivots[p], Q, scratch);
        ar.addmul_word(result, Q, ar.word(p + 1));
    }
    for (auto& row : N)
        for (auto& x : row)
            settle_running(ar, x);
    return walk;
}

template <Arithmetic Ar>
typename Ar::Value minimum_weighted(const Ar& ar, const TripleOf<Ar>& X, const TripleOf<Ar>& Y,
                                    std::span<const typename Ar::Pivot> pivots) {
    return std::move(suffix_walk(ar, X, Y, pivots).weighted);
}

// The exact forms.
Array3 exterior(const Array3& a, const Array3& b);
mpz_class inner(const Array3& a, const Array3& b);
// Sum of a[i] b[i] over the length of a; b must be at least as long.
mpz_class inner(const Vector& a, const Vector& b);
mpz_class determinant(const Matrix3& M);
mpz_class cb(const VectorTriple& X, const VectorTriple& Y);
// Fails with "nonpositive adjugate pivot" when a Y0 entry is <= 0 (largest
// such position first) and with "inexact factored adjugate derivative" when
// a division by the pivot is not exact.
mpz_class minimum_weighted(const VectorTriple& X, const VectorTriple& Y);

} // namespace plaintally

#pragma once
// Trilinear building blocks on 3-arrays and on triples of vectors, written
// once over a number system (exact_ring.hpp, residue/ring.hpp): the program
// evaluates them on residues, the exact integers are their reference.
#include "stagetally/exact_ring.hpp"
#include "stagetally/transfer.hpp"

#include <array>
#include <functional>
#include <span>
#include <type_traits>

namespace stagetally {

// Three vectors of one length; the column at position p is
// (X[0][p], X[1][p], X[2][p]).
template <NumberSystem Ring> using TripleOf = std::array<VectorOf<Ring>, 3>;

using Array3 = ExactIntegers::Array3;
using VectorTriple = TripleOf<ExactIntegers>;

// The column of X at position p: references to exact entries (no copy), or
// the loaded residues.
template <NumberSystem Ring> auto column(const TripleOf<Ring>& X, std::size_t p) {
    using Loaded = decltype(Ring::load(X[0][p]));
    if constexpr (std::is_reference_v<Loaded>)
        return std::array<std::reference_wrapper<const typename Ring::Value>, 3>{
            Ring::load(X[0][p]), Ring::load(X[1][p]), Ring::load(X[2][p])};
    else
        return std::array<typename Ring::Value, 3>{Ring::load(X[0][p]), Ring::load(X[1][p]),
                                                   Ring::load(X[2][p])};
}

// out = cross(a, b), right-handed: (a1 b2 - a2 b1, a2 b0 - a0 b2, a0 b1 - a1 b0).
template <NumberSystem Ring, class A, class B>
void cross_into(const Ring& ring, typename Ring::Array3& out, const A& a, const B& b) {
    ring.diff_of_products(out[0], a[1], b[2], a[2], b[1]);
    ring.diff_of_products(out[1], a[2], b[0], a[0], b[2]);
    ring.diff_of_products(out[2], a[0], b[1], a[1], b[0]);
}

// out = sum of a[i] b[i] over the length of a; b must be at least as long.
// A number system may sum the products its own way (the residue lanes
// reduce once per sixteen products).
template <NumberSystem Ring>
void dot_into(const Ring& ring, typename Ring::Value& out, VectorOf<Ring> a, VectorOf<Ring> b) {
    if constexpr (requires { ring.sum_of_products(out, a, b); }) {
        ring.sum_of_products(out, a, b);
    } else {
        ring.zero(out);
        for (std::size_t i = 0; i < a.size(); ++i)
            ring.addmul(out, Ring::load(a[i]), Ring::load(b[i]));
    }
}

template <NumberSystem Ring> using Matrix3Of = std::array<typename Ring::Array3, 3>;

// det M = dot(M0, cross(M1, M2)).
template <NumberSystem Ring> typename Ring::Value determinant(const Ring& ring, const Matrix3Of<Ring>& M) {
    typename Ring::Array3 C;
    cross_into(ring, C, M[1], M[2]);
    typename Ring::Value result;
    ring.set_dot(result, M[0], C);
    return result;
}

// det of M with M[i][j] = dot(Xj, Yi); by Cauchy-Binet the sum over position
// triples q0 < q1 < q2 of det(x_q0, x_q1, x_q2) * det(y_q0, y_q1, y_q2).
template <NumberSystem Ring>
typename Ring::Value contraction(const Ring& ring, const TripleOf<Ring>& X, const TripleOf<Ring>& Y) {
    Matrix3Of<Ring> M;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            dot_into(ring, M[i][j], X[j], Y[i]);
    return determinant(ring, M);
}

// weighted_min's value and the last suffix matrix it walked through, which
// is M^(0)[i][j] = dot(Xj, Yi): the whole contraction matrix of X and Y.
template <NumberSystem Ring> struct SuffixRun {
    typename Ring::Value weighted_min;
    Matrix3Of<Ring> matrix;
};

// Position p joins the suffix matrix M (a, b: its columns of X and Y), and C
// becomes cross(M1, M2), which dot with M0 makes the suffix determinant.
template <NumberSystem Ring, class Col>
void suffix_step(const Ring& ring, Matrix3Of<Ring>& M, typename Ring::Array3& C, const Col& a, const Col& b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            ring.addmul(M[i][j], a[j], b[i]);
    cross_into(ring, C, M[1], M[2]);
}

// Sum over p of det(M^(p)), M^(p)[i][j] = sum_{q>=p} Xj[q] Yi[q]: every
// trilinear term of the suffix determinants weighted by its smallest
// position counted from 1.
template <NumberSystem Ring>
SuffixRun<Ring> suffix_run(const Ring& ring, const TripleOf<Ring>& X, const TripleOf<Ring>& Y) {
    const std::size_t L = X[0].size();
    SuffixRun<Ring> run;
    auto& M = run.matrix; // the suffix matrix
    for (auto& row : M)
        for (auto& x : row)
            ring.zero(x);
    typename Ring::Array3 C;
    typename Ring::Value& result = run.weighted_min;
    ring.zero(result);
    // Walking from the last position, M holds positions p..L-1 after the
    // update, so dot(M0, cross(M1, M2)) is the suffix determinant of p.
    for (std::size_t p = L; p-- > 0;) {
        suffix_step(ring, M, C, column<Ring>(X, p), column<Ring>(Y, p));
        ring.add_dot(result, M[0], C);
    }
    return run;
}

template <NumberSystem Ring>
typename Ring::Value weighted_min(const Ring& ring, const TripleOf<Ring>& X, const TripleOf<Ring>& Y) {
    return suffix_run(ring, X, Y).weighted_min;
}

// The exact forms.
Array3 cross(const Array3& a, const Array3& b);
mpz_class dot(const Array3& a, const Array3& b);
// Sum of a[i] b[i] over the length of a; b must be at least as long.
mpz_class dot(const Vector& a, const Vector& b);
mpz_class contraction(const VectorTriple& X, const VectorTriple& Y);
mpz_class weighted_min(const VectorTriple& X, const VectorTriple& Y);

} // namespace stagetally

#pragma once
// Trilinear kernels on 3-arrays and on triples of transfer vectors, with
// the weighted suffix-determinant sum obtained through the adjugate.
#include "plaintally/transfer.hpp"

#include <array>
#include <functional>

namespace plaintally {

using Array3 = std::array<mpz_class, 3>;
using Matrix3 = std::array<Array3, 3>; // M[i][j]: row i, column j
// Three read-only vectors of one length; the column at position p is
// (X[0][p], X[1][p], X[2][p]).
using VectorTriple = std::array<std::reference_wrapper<const Vector>, 3>;

// Component i = a_j b_k - a_k b_j with (i, j, k) a cyclic shift of (0, 1, 2):
// the right-handed cross product.
Array3 exterior(const Array3& a, const Array3& b);

mpz_class inner(const Array3& a, const Array3& b);
// Sum of a[i] b[i] over the length of a; b must be at least as long.
mpz_class inner(const Vector& a, const Vector& b);

// Cofactor expansion along row 0.
mpz_class determinant(const Matrix3& M);

// det G with G[i][j] = inner(Xi, Yj). By Cauchy-Binet this is the sum over
// position triples q0 < q1 < q2 of det(x_q0, x_q1, x_q2) det(y_q0, y_q1, y_q2).
mpz_class cb(const VectorTriple& X, const VectorTriple& Y);

// Sum over p of det N^(p), where N^(p)[s][r] = sum_{t>=p} Xr[t] Ys[t] is the
// suffix matrix of positions p..L-1. Computed from the change of the suffix
// determinant at each position, divided by the pivot Y0[p]: fails with
// "nonpositive adjugate pivot" when a pivot is <= 0 (largest such position
// first) and with "inexact factored adjugate derivative" when the division
// is not exact.
mpz_class minimum_weighted(const VectorTriple& X, const VectorTriple& Y);

// Forms for loops over positions, which must not allocate per position:
// three big integers are named by pointer where they lie (the entries of a
// 3-array, or a column of a vector triple, never copied), and results go into
// destinations that the loop keeps alive, so they only grow. A destination
// must not be one of its own operands.
using Triple = std::array<mpz_srcptr, 3>;
Triple triple_of(const Array3& a);
// (X[0][p], X[1][p], X[2][p]) in place.
Triple triple_at(const VectorTriple& X, std::size_t p);
// out = exterior(a, b).
void exterior_into(Array3& out, const Triple& a, const Triple& b);
// sum += inner(a, b).
void accumulate_inner(mpz_ptr sum, const Triple& a, const Triple& b);
// Room for `bits` bits in every entry (a value that fits is kept), so that a
// fresh accumulator does not reallocate as it grows during the first
// positions.
void presize(Array3& a, mp_bitcnt_t bits);
// The bit length, in whole limbs, of the widest of the first `length`
// entries of v, or of the three vectors of X.
mp_bitcnt_t widest(const Vector& v, std::size_t length);
mp_bitcnt_t widest(const VectorTriple& X, std::size_t length);

} // namespace plaintally

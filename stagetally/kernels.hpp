#pragma once
// Exact trilinear building blocks on 3-arrays and on triples of vectors.
#include "stagetally/transfer.hpp"

#include <array>
#include <functional>

namespace stagetally {

using Array3 = std::array<mpz_class, 3>;
// Three read-only vectors of one length; the column at position p is
// (X[0][p], X[1][p], X[2][p]).
using VectorTriple = std::array<std::reference_wrapper<const Vector>, 3>;

// Right-handed cross product: (a1 b2 - a2 b1, a2 b0 - a0 b2, a0 b1 - a1 b0).
Array3 cross(const Array3& a, const Array3& b);
mpz_class dot(const Array3& a, const Array3& b);
// Sum of a[i] b[i] over the length of a; b must be at least as long.
mpz_class dot(const Vector& a, const Vector& b);

// det of M with M[i][j] = dot(Xj, Yi); by Cauchy-Binet the sum over position
// triples q0 < q1 < q2 of det(x_q0, x_q1, x_q2) * det(y_q0, y_q1, y_q2).
mpz_class contraction(const VectorTriple& X, const VectorTriple& Y);

// Sum over p of det(M^(p)), M^(p)[i][j] = sum_{q>=p} Xj[q] Yi[q]: every
// trilinear term of the suffix determinants weighted by its smallest
// position counted from 1.
mpz_class weighted_min(const VectorTriple& X, const VectorTriple& Y);

// In-place forms for the loops over positions. A column is read where it
// lies (three pointers, no copy) and results go into destinations that live
// across positions, so a loop allocates nothing once its destinations have
// grown to size. A destination must not be one of its own operands.
using Column = std::array<mpz_srcptr, 3>;
// The column of X at position p.
Column column(const VectorTriple& X, std::size_t p);
// The entries of a 3-array, read in place.
Column entries(const Array3& a);
// out = cross(a, b).
void cross_into(Array3& out, const Column& a, const Column& b);
// out = dot(a, b).
void dot_into(mpz_ptr out, const Column& a, const Column& b);
// acc += dot(a, b).
void add_dot(mpz_ptr acc, const Column& a, const Column& b);
// Gives every entry room for `bits` bits (a value that fits is kept): a size
// hint for fresh destinations that saves the reallocations of the first
// positions.
void reserve_bits(Array3& a, mp_bitcnt_t bits);
// The bit length, rounded up to whole limbs, of the largest entry among the
// first `length` positions of v, or of all three vectors of X.
mp_bitcnt_t entry_bits(const Vector& v, std::size_t length);
mp_bitcnt_t entry_bits(const VectorTriple& X, std::size_t length);

} // namespace stagetally

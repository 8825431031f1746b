#pragma once
// Weighted sums over ordered pairs and ordered triples of positions of one
// vector triple, in a single pass with running prefix sums.
#include "plaintally/kernels.hpp"

#include <utility>

namespace plaintally {

// The step of position p with weight k = p+1. On entry A = sum_{r<p} x_r and
// B = sum_{r<p} (r+1) x_r; returns
// (sum_{r<p} exterior(x_r, v), sum_{r<p} (p-r) exterior(x_r, v)), the
// current column not being part of its own prefix, then adds v to A and
// k v to B.
std::pair<Array3, Array3> before_insert(const Array3& v, std::uint64_t k, Array3& A, Array3& B);

// before_insert with v read in place and the two results written into
// living destinations; T holds k A - B. first, second and T must be distinct
// from A, B and v.
void before_insert_into(const Triple& v, std::uint64_t k, Array3& A, Array3& B, Array3& T,
                        Array3& first, Array3& second);

// Over the positions of w:
// first  = sum_{q<p} w[p] det(d, x_q, x_p)
// second = sum_{q<p} (p-q) w[p] det(d, x_q, x_p).
std::pair<mpz_class, mpz_class> ordered_pair(const VectorTriple& X, const Vector& w,
                                             const Array3& d);

// Over the positions of w:
// first  = 1/6 sum_{r<q<p} (w[p] w[q]^3 - w[p]^3 w[q]) det(x_r, x_q, x_p)
// second = the same with the extra factor (q-r).
// Fails with "triple not divisible by6" when a sum is not a multiple of 6.
std::pair<mpz_class, mpz_class> ordered_triple(const VectorTriple& X, const Vector& w);

} // namespace plaintally

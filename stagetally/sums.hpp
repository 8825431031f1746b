#pragma once
// Weighted sums over ordered pairs and triples of positions, computed in one
// pass with running prefix sums.
#include "stagetally/kernels.hpp"

#include <utility>

namespace stagetally {

// One position's step. On entry A = sum_{r<p} x_r and B = sum_{r<p} (r+1) x_r;
// returns (sum_{r<p} cross(x_r, v), sum_{r<p} (k-1-r) cross(x_r, v)) with
// k = p+1, then adds v to A and k v to B.
std::pair<Array3, Array3> prefixes(const Array3& v, std::uint64_t k, Array3& A, Array3& B);

// The same step with the column read in place and the two results written
// into living destinations; T is scratch for k A - B. None of first, second
// and T may be A, B or an entry of v.
void prefixes_into(const Column& v, std::uint64_t k, Array3& A, Array3& B, Array3& T,
                   Array3& first, Array3& second);

// first  = sum_{q<p} w[p] det(d, x_q, x_p)
// second = sum_{q<p} (p-q) w[p] det(d, x_q, x_p); positions run over len(w).
std::pair<mpz_class, mpz_class> pairs(const VectorTriple& X, const Vector& w, const Array3& d);

// first  = 1/6 sum_{r<q<p} (w[p] w[q]^3 - w[p]^3 w[q]) det(x_r, x_q, x_p)
// second = the same with the extra factor (q-r).
// Fails with "inexact triple division" if a sum is not a multiple of 6.
std::pair<mpz_class, mpz_class> triples(const VectorTriple& X, const Vector& w);

} // namespace stagetally

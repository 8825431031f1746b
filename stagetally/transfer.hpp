#pragma once
// The Dirichlet transfer B and the stage chain that keeps its iterates in
// primitive form.
#include <gmpxx.h>

#include <cstdint>
#include <vector>

namespace stagetally {

using Vector = std::vector<mpz_class>;

// One step of the chain: B^j(ramp) = scale * primitive, and raw is the
// transfer of the previous stage's primitive before its content was removed.
struct Stage {
    Vector primitive;
    mpz_class scale;
    Vector raw;
};

// w[j] = (q-1-j) * sum_{i<=j} (i+1) v[i] + (j+1) * sum_{i>j} (q-1-i) v[i],
// i.e. w = q L^{-1} v with L the second-difference matrix (2 on the diagonal,
// -1 beside it) under zero Dirichlet boundaries. v has q-1 entries.
Vector apply_B(const Vector& v, std::uint64_t q);

// apply_B written into w, whose entries are reused (w is resized to the
// length of v). w must not be v.
void apply_B_into(const Vector& v, std::uint64_t q, Vector& w);

// The next stage: transfer the primitive vector, divide out its content and
// carry that content in the scale. Fails with "nonpositive primitive content".
Stage advance(const Stage& T, std::uint64_t q);

// advance written into next, a retired Stage whose vectors and scale are
// reused instead of allocated afresh; whatever next held is overwritten.
// next must not be T.
void advance_into(const Stage& T, std::uint64_t q, Stage& next);

} // namespace stagetally

#pragma once
// The Dirichlet transfer B and the stage chain that keeps its iterates in
// primitive form.
#include "stagetally/exact_ring.hpp"

#include <gmpxx.h>

#include <cstdint>
#include <span>
#include <vector>

namespace stagetally {

using Vector = std::vector<mpz_class>;

// A vector of some number system (exact_ring.hpp, residue/ring.hpp), read in
// place, and one to be written.
template <NumberSystem Ring> using VectorOf = std::span<const typename Ring::Stored>;
template <NumberSystem Ring> using OutputOf = std::span<typename Ring::Stored>;

// The transfer of v into w (both of q-1 entries, w not v) in any number
// system. Two running sums replace the N^2 matrix product: after step j,
// S = sum_{i<=j} (i+1) v[i] and A = sum_{i>j} (q-1-i) v[i], and
// w[j] = (q-1-j) S + (j+1) A.
template <NumberSystem Ring>
void transfer_into(const Ring& ring, VectorOf<Ring> v, std::uint64_t q, OutputOf<Ring> w) {
    typename Ring::Value A, S, x;
    ring.zero(A);
    ring.zero(S);
    for (std::size_t i = 0; i < v.size(); ++i)
        ring.addmul_word(A, Ring::load(v[i]), ring.word(q - 1 - i));
    for (std::size_t j = 0; j < v.size(); ++j) {
        const auto down = ring.word(q - 1 - j), up = ring.word(j + 1);
        const auto& vj = Ring::load(v[j]);
        ring.submul_word(A, vj, down);
        ring.addmul_word(S, vj, up);
        ring.mul_word(x, S, down);
        ring.addmul_word(x, A, up);
        ring.store(w[j], x);
    }
}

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

#pragma once
// The Dirichlet transfer, computed as a discrete boundary-value problem:
// a slope that drops by q*v[j] at every position and a level that sums it.
#include "plaintally/arithmetic.hpp"

#include <gmpxx.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace plaintally {

using Vector = std::vector<mpz_class>;

// Write s_j = w[j] - w[j-1] (with w[-1] = 0). The equation
// 2 w[j] - w[j-1] - w[j+1] = q v[j] says s_{j+1} = s_j - q v[j], so
// w[j] = sum_{t<=j} s_t and everything hangs on s_0. One step past the
// vector, w[L] = (L+1) s_0 - q sum_i (L-i) v[i]; with
// s_0 = sum_i (q-1-i) v[i] this is (q-1-L) * sum_i (i+1) v[i], zero for
// L = q-1 whatever v holds. That right boundary is the check at the end
// ("Dirichlet boundary failure"); in residues it checks the arithmetic just
// as well, since an exact zero is zero modulo every prime. v has at most q
// entries here, q < 2^32 (the exact form below also takes longer ones); w
// has the length of v and is not v. s_0 is one sum of v against the counts
// q-1, q-2, ..., reduced once (countdown_sum).
template <Arithmetic Ar>
void dirichlet_into(const Ar& ar, std::span<const typename Ar::Stored> v, std::uint64_t q,
                    std::span<typename Ar::Stored> w) {
    const std::size_t L = v.size();
    typename Ar::Value slope, level;
    ar.zero(level);
    ar.countdown_sum(slope, v, q - 1);
    const auto span = ar.word(q);
    for (std::size_t j = 0; j < L; ++j) {
        ar.add(level, slope);
        Ar::store(w[j], level);
        ar.submul_word(slope, Ar::load(v[j]), span);
    }
    ar.add(slope, level);
    if (!Ar::is_zero(slope))
        throw std::runtime_error("Dirichlet boundary failure");
}

// w = B(v)/q on residues, given 1/q (Montgomery form) in every lane: the
// slope starts at s_0/q and drops by v[j] itself, so the level loop has no
// product at all. B^k(v) = q^k (B/q)^k(v) is reached with one scaling at
// the end. The boundary test is dirichlet_into's, divided by q.
template <Arithmetic Ar>
void dirichlet_over_span_into(const Ar& ar, std::span<const typename Ar::Stored> v, std::uint64_t q,
                              const typename Ar::Stored& span_inverse, std::span<typename Ar::Stored> w) {
    const std::size_t L = v.size();
    typename Ar::Value sum, slope, level;
    ar.zero(level);
    ar.countdown_sum(sum, v, q - 1);
    ar.mul(slope, sum, Ar::load(span_inverse));
    for (std::size_t j = 0; j < L; ++j) {
        ar.add(level, slope);
        Ar::store(w[j], level);
        ar.sub(slope, Ar::load(v[j]));
    }
    ar.add(slope, level);
    if (!Ar::is_zero(slope))
        throw std::runtime_error("Dirichlet boundary failure");
}

// out[i] = factor v[i], the factor in Montgomery form in every lane.
template <Arithmetic Ar>
void scaled_into(const Ar& ar, std::span<const typename Ar::Stored> v, const typename Ar::Stored& factor,
                 std::span<typename Ar::Stored> out) {
    const typename Ar::Value f = Ar::load(factor);
    typename Ar::Value x;
    for (std::size_t i = 0; i < v.size(); ++i) {
        ar.mul(x, Ar::load(v[i]), f);
        Ar::store(out[i], x);
    }
}

// w with 2 w[j] - w[j-1] - w[j+1] = q v[j] and w[-1] = 0, i.e.
// w[j] = sum_i min(i+1, j+1) * (q - max(i+1, j+1)) * v[i].
// Fails with "Dirichlet boundary failure" when the level one step past the
// vector is not zero, which for a vector of q-1 entries means the arithmetic
// went wrong, and for any other length that sum_i (i+1) v[i] != 0.
Vector dirichlet(const Vector& v, std::uint64_t q);

// dirichlet written into w, whose entries are reused rather than allocated
// (w takes the length of v); on a boundary failure w holds the entries
// computed so far. w must not be v.
void dirichlet_into(const Vector& v, std::uint64_t q, Vector& w);

} // namespace plaintally

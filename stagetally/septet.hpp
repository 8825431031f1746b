#pragma once
// The seven order counts of one septet n0 .. n0+6 (n0 = 21 + 7k) from the
// stage window T(k) .. T(k+4).
#include "stagetally/sums.hpp"

#include <array>
#include <ostream>

namespace stagetally {

// N * S / D computed as (N / (D/g)) * (S/g) with g = gcd(S, D), so that the
// product N * S is never formed. Fails with "inexact cancelled transfer
// division" or "nonpositive order count".
mpz_class quotient(const mpz_class& N, const mpz_class& S, const mpz_class& D);

// Numerators of offsets 0..6 on the primitive (and raw) vectors of the window:
// (contraction(lower, reversed images), weighted_min(lower, reversed images),
//  triples(upper, r), pairs(raw window, r, d), contraction(upper, mixed images)).
std::array<mpz_class, 7> septet_numerators(const std::array<Stage, 5>& S, const Vector& r,
                                           const Vector& Br, const Vector& B2r,
                                           const Vector& B2ones);

// Evaluates septet n0 with running power P = q^(2k+6): computes all seven
// quotients in increasing n and writes the records of the n with
// effective_start <= n <= limit, adding them to records.
void evaluate_septet(const std::array<Stage, 5>& S, const Vector& r, const Vector& Br,
                     const Vector& B2r, const Vector& B2ones, std::uint64_t q, const mpz_class& P,
                     std::int32_t n0, std::int32_t effective_start, std::int32_t limit,
                     std::ostream& out, std::int32_t& records);

} // namespace stagetally

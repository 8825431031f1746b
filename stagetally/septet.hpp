#pragma once
// The seven order counts of one septet n0 .. n0+6 (n0 = 21 + 7k) from the
// stage window T(k) .. T(k+4).
#include "stagetally/residue/window.hpp"
#include "stagetally/sums.hpp"

#include <array>
#include <cstdint>

namespace stagetally {

// N * S / D computed as (N / (D/g)) * (S/g) with g = gcd(S, D), so that the
// product N * S is never formed. Fails with "inexact cancelled transfer
// division" or "nonpositive order count".
mpz_class quotient(const mpz_class& N, const mpz_class& S, const mpz_class& D);

// Numerators of offsets 0..6 on the primitive (and raw) vectors of the window,
// in exact arithmetic:
// (contraction(lower, reversed images), weighted_min(lower, reversed images),
//  triples(upper, r), pairs(raw window, r, d), contraction(upper, mixed images)).
std::array<mpz_class, 7> septet_numerators(const std::array<Stage, 5>& S, const FixedImages& fixed);

// What turns the numerators of a septet into its order counts: the count of
// offset i is N_i * scale / denominator, with the leading scale product
// G = S2.scale S1.scale S0.scale for offsets 0 and 1 and the trailing one
// H = S3.scale S2.scale S1.scale for the rest (the lower window draws on
// T(k)..T(k+2), the rest on T(k+1)..T(k+3)), and with P = q^(2k+6) the
// denominators P, P, P/q, P/q, P q, P q, P q^2.
struct SeptetDivisors {
    mpz_class leading_scale;
    mpz_class trailing_scale;
    std::array<mpz_class, 7> denominators;
};

SeptetDivisors septet_divisors(const std::array<Stage, 5>& S, std::uint64_t q, const mpz_class& P);

// The order count of offset i (0..6): quotient(N[i], its scale product, its
// denominator), failing as quotient does.
mpz_class septet_count(const std::array<mpz_class, 7>& N, const SeptetDivisors& divisors, int i);

} // namespace stagetally

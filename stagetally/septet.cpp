/*
 * Evaluates seven counts from a window of five exact stages. septet_numerators forms the integer
 * sums, septet_divisors the scales and powers of q that belong to them, and septet_count joins the
 * two by index through quotient. The order of the seven entries is thus shared by all three and
 * must change in all of them together.
 */
#include "stagetally/septet.hpp"


#include <algorithm>
#include <stdexcept>

namespace stagetally {

// Computes N * S / D, cancelling g = gcd(S, D) first to keep the numbers small. D/g is coprime to
// S/g, so the whole division is exact just when D/g divides N. For N = 10, S = 6, D = 4: g = 2,
// then 10 / 2 = 5 and 5 * 3 = 15.
mpz_class quotient(const mpz_class& N, const mpz_class& S, const mpz_class& D) {
    mpz_class g, Dc, Sc, value;
    mpz_gcd(g.get_mpz_t(), S.get_mpz_t(), D.get_mpz_t());
    mpz_divexact(Dc.get_mpz_t(), D.get_mpz_t(), g.get_mpz_t());
    // The divisibility test answers whether the truncating division by D'
    // leaves a remainder, without forming quotient and remainder.
    if (!mpz_divisible_p(N.get_mpz_t(), Dc.get_mpz_t()))
        throw std::runtime_error("inexact cancelled transfer division");
    mpz_divexact(value.get_mpz_t(), N.get_mpz_t(), Dc.get_mpz_t());
    mpz_divexact(Sc.get_mpz_t(), S.get_mpz_t(), g.get_mpz_t());
    mpz_mul(value.get_mpz_t(), value.get_mpz_t(), Sc.get_mpz_t());
    if (sgn(value) <= 0)
        throw std::runtime_error("nonpositive order count");
    return value;
}

std::array<mpz_class, 7> septet_numerators(const std::array<Stage, 5>& S, const FixedImages& fixed) {
    const VectorTriple lower{S[2].primitive, S[1].primitive, S[0].primitive};
    const VectorTriple upper{S[3].primitive, S[2].primitive, S[1].primitive};
    // raw[j] is the transfer of upper[j]'s primitive: one more application of
    // B, with the same scale as upper[j].
    const VectorTriple raw{S[4].raw, S[3].raw, S[2].raw};
    const VectorTriple reversed_images{fixed.r, fixed.Br, fixed.B2r};
    const VectorTriple mixed_images{fixed.r, fixed.Br, fixed.B2ones};

    // Listed in the order of upper, so that d[k] belongs to the stage whose transfer is the k-th
    // vector of raw.
    const Array3 d{dot(S[3].primitive, fixed.r), dot(S[2].primitive, fixed.r),
                   dot(S[1].primitive, fixed.r)};
    auto [t1, t2] = triples(upper, fixed.r);
    auto [p1, p2] = pairs(raw, fixed.r, d);
    mpz_class c1 = contraction(lower, reversed_images);
    mpz_class m = weighted_min(lower, reversed_images);
    mpz_class c2 = contraction(upper, mixed_images);
    return {std::move(c1), std::move(m),  std::move(t1), std::move(t2),
            std::move(p1), std::move(p2), std::move(c2)};
}

// The leading scale matches the lower triple S2, S1, S0, the trailing one the upper triple S3, S2,
// S1. P must be at least q, or P / q would be zero. For q = 3 and P = 9 the denominators are 9, 9,
// 3, 3, 27, 27, 81.
SeptetDivisors septet_divisors(const std::array<Stage, 5>& S, std::uint64_t q, const mpz_class& P) {
    SeptetDivisors d;
    d.leading_scale = (S[2].scale * S[1].scale) * S[0].scale;
    d.trailing_scale = (S[3].scale * S[2].scale) * S[1].scale;
    const unsigned long qw = static_cast<unsigned long>(q);
    const mpz_class down = P / qw; // exact: P is a power of q
    const mpz_class up = P * qw;
    d.denominators = {P, P, down, down, up, up, up * qw};
    return d;
}

// i runs from 0 to 6. Numerators 0 and 1 come from the lower triple, the rest from the upper one.
mpz_class septet_count(const std::array<mpz_class, 7>& N, const SeptetDivisors& divisors, int i) {
    const std::size_t at = static_cast<std::size_t>(i);
    return quotient(N[at], i <= 1 ? divisors.leading_scale : divisors.trailing_scale,
                    divisors.denominators[at]);
}

} // namespace stagetally

#include "stagetally/septet.hpp"

#include "stagetally/count_file.hpp"

#include <stdexcept>

namespace stagetally {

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

std::array<mpz_class, 7> septet_numerators(const std::array<Stage, 5>& S, const Vector& r,
                                           const Vector& Br, const Vector& B2r,
                                           const Vector& B2ones) {
    const VectorTriple lower{S[2].primitive, S[1].primitive, S[0].primitive};
    const VectorTriple upper{S[3].primitive, S[2].primitive, S[1].primitive};
    // raw[j] is the transfer of upper[j]'s primitive: one more application of
    // B, with the same scale as upper[j].
    const VectorTriple raw{S[4].raw, S[3].raw, S[2].raw};
    const VectorTriple reversed_images{r, Br, B2r};
    const VectorTriple mixed_images{r, Br, B2ones};

    const Array3 d{dot(S[3].primitive, r), dot(S[2].primitive, r), dot(S[1].primitive, r)};
    auto [t1, t2] = triples(upper, r);
    auto [p1, p2] = pairs(raw, r, d);
    mpz_class c1 = contraction(lower, reversed_images);
    mpz_class m = weighted_min(lower, reversed_images);
    mpz_class c2 = contraction(upper, mixed_images);
    return {std::move(c1), std::move(m),  std::move(t1), std::move(t2),
            std::move(p1), std::move(p2), std::move(c2)};
}

void evaluate_septet(const std::array<Stage, 5>& S, const Vector& r, const Vector& Br,
                     const Vector& B2r, const Vector& B2ones, std::uint64_t q, const mpz_class& P,
                     std::int32_t n0, std::int32_t effective_start, std::int32_t limit,
                     std::ostream& out, std::int32_t& records) {
    // The scale products turn each numerator into its kernel on the full
    // vectors B^j(ramp): the lower window draws on T(k)..T(k+2), the rest on
    // T(k+1)..T(k+3).
    const mpz_class G = (S[2].scale * S[1].scale) * S[0].scale;
    const mpz_class H = (S[3].scale * S[2].scale) * S[1].scale;
    const std::array<mpz_class, 7> N = septet_numerators(S, r, Br, B2r, B2ones);

    const unsigned long qw = static_cast<unsigned long>(q);
    const mpz_class Pdown = P / qw;
    const mpz_class Pup = P * qw;
    const mpz_class Pup2 = Pup * qw;
    const std::array<const mpz_class*, 7> D{&P, &P, &Pdown, &Pdown, &Pup, &Pup, &Pup2};

    for (int i = 0; i < 7; ++i) {
        const mpz_class value = quotient(N[i], i <= 1 ? G : H, *D[i]);
        const std::int32_t n = n0 + i;
        if (effective_start <= n && n <= limit) {
            record(out, static_cast<std::uint32_t>(n), value);
            ++records;
        }
    }
}

} // namespace stagetally

#include "stagetally/transfer.hpp"

#include <stdexcept>

namespace stagetally {

void apply_B_into(const Vector& v, std::uint64_t q, Vector& w) {
    w.resize(v.size());
    transfer_into<ExactIntegers>(ExactIntegers{}, v, q, w);
}

Vector apply_B(const Vector& v, std::uint64_t q) {
    Vector w;
    apply_B_into(v, q, w);
    return w;
}

void advance_into(const Stage& T, std::uint64_t q, Stage& next) {
    Vector& raw = next.raw;
    apply_B_into(T.primitive, q, raw);
    const std::size_t N = raw.size();
    mpz_class g = N > 0 ? raw[0] : mpz_class(0);
    // The running gcd stops as soon as it reaches 1: the content is then known.
    for (std::size_t i = 1; i < N && g != 1; ++i)
        mpz_gcd(g.get_mpz_t(), g.get_mpz_t(), raw[i].get_mpz_t());
    if (g <= 0)
        throw std::runtime_error("nonpositive primitive content");
    Vector& primitive = next.primitive;
    primitive.resize(N);
    for (std::size_t i = 0; i < N; ++i)
        mpz_divexact(primitive[i].get_mpz_t(), raw[i].get_mpz_t(), g.get_mpz_t());
    mpz_mul(next.scale.get_mpz_t(), T.scale.get_mpz_t(), g.get_mpz_t());
}

Stage advance(const Stage& T, std::uint64_t q) {
    Stage next;
    advance_into(T, q, next);
    return next;
}

} // namespace stagetally

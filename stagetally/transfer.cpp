#include "stagetally/transfer.hpp"

#include <stdexcept>

namespace stagetally {

void apply_B_into(const Vector& v, std::uint64_t q, Vector& w) {
    const std::size_t N = v.size();
    w.resize(N);
    // Two running sums replace the N^2 matrix product: after step j,
    // S = sum_{i<=j} (i+1) v[i] and A = sum_{i>j} (q-1-i) v[i].
    mpz_class A = 0, S = 0;
    for (std::size_t i = 0; i < N; ++i)
        mpz_addmul_ui(A.get_mpz_t(), v[i].get_mpz_t(), static_cast<unsigned long>(q - 1 - i));
    for (std::size_t j = 0; j < N; ++j) {
        const unsigned long down = static_cast<unsigned long>(q - 1 - j);
        const unsigned long up = static_cast<unsigned long>(j + 1);
        mpz_submul_ui(A.get_mpz_t(), v[j].get_mpz_t(), down);
        mpz_addmul_ui(S.get_mpz_t(), v[j].get_mpz_t(), up);
        mpz_mul_ui(w[j].get_mpz_t(), S.get_mpz_t(), down);
        mpz_addmul_ui(w[j].get_mpz_t(), A.get_mpz_t(), up);
    }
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

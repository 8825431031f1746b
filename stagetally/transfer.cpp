#include "stagetally/transfer.hpp"

#include <algorithm>
#include <stdexcept>

namespace stagetally {

namespace {

// Room in every entry of w for `limbs` limbs. A retired stage's vectors are
// reused five septets later for entries a few limbs wider (the transfer adds
// about 3 log2(q) bits a septet), so an entry that must grow is given room
// for several such reuses at once: an eighth more, and at least eight limbs.
// Its value is about to be overwritten, so it gets a fresh block instead of
// a realloc that would copy the old digits.
void make_room(Vector& w, std::size_t limbs) {
    const std::size_t wanted = limbs + 2;
    const mp_bitcnt_t bits = (wanted + std::max<std::size_t>(8, wanted / 8)) * GMP_NUMB_BITS;
    for (mpz_class& x : w)
        if (static_cast<std::size_t>(x.get_mpz_t()->_mp_alloc) < wanted) {
            mpz_class fresh;
            mpz_realloc2(fresh.get_mpz_t(), bits);
            x.swap(fresh);
        }
}

std::size_t widest_limbs(const Vector& v) {
    std::size_t limbs = 0;
    for (const mpz_class& x : v)
        limbs = std::max(limbs, mpz_size(x.get_mpz_t()));
    return limbs;
}

} // namespace

void apply_B_into(const Vector& v, std::uint64_t q, Vector& w) {
    w.resize(v.size());
    // The image is at most about 3 log2(q) bits wider than v.
    make_room(w, widest_limbs(v) + 2);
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
    make_room(primitive, widest_limbs(raw));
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

/*
 * Computes the seven exact numerators of a septet from a window of five successive vectors, and
 * their divisors from a single power of q. Entry i of one result belongs to entry i of the other,
 * so both return lists must keep the same order.
 */
#include "plaintally/septet.hpp"

namespace plaintally {

std::array<mpz_class, 7> septet_numerators(const Window& R, const Vector& w, const Vector& Bw,
                                           const Vector& B2w, const Vector& B2ones) {
    const VectorTriple lower{R[2], R[1], R[0]};
    const VectorTriple upper{R[3], R[2], R[1]};
    const VectorTriple ahead{R[4], R[3], R[2]};
    const VectorTriple weights{w, Bw, B2w};
    const VectorTriple mixed{w, Bw, B2ones};

    // The inner products are those of upper, one transfer behind the triple
    // the pair sum walks.
    const Array3 I{inner(R[3], w), inner(R[2], w), inner(R[1], w)};
    // These two sums arrive already divided by six, so their divisors carry no such factor.
    auto [t0, t1] = ordered_triple(upper, w);
    auto [p0, p1] = ordered_pair(ahead, w, I);
    mpz_class c0 = cb(lower, weights);
    mpz_class m0 = minimum_weighted(lower, weights);
    mpz_class c1 = cb(upper, mixed);
    return {std::move(c0), std::move(m0), std::move(t0), std::move(t1),
            std::move(p0), std::move(p1), std::move(c1)};
}

// With q = 4 and P = 4096 this gives 4096, 4096, 1024, 1024, 16384, 16384, 65536.
std::array<mpz_class, 7> septet_denominators(const mpz_class& P, std::uint64_t q) {
    const unsigned long span = static_cast<unsigned long>(q);
    mpz_class down, up, up2;
    mpz_tdiv_q_ui(down.get_mpz_t(), P.get_mpz_t(), span); // exact: P is a power of q
    mpz_mul_ui(up.get_mpz_t(), P.get_mpz_t(), span);
    mpz_mul_ui(up2.get_mpz_t(), up.get_mpz_t(), span);
    return {P, P, down, down, up, up, up2};
}

} // namespace plaintally

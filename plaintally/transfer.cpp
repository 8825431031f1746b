#include "plaintally/transfer.hpp"

#include <stdexcept>

namespace plaintally {

static_assert(sizeof(unsigned long) >= sizeof(std::uint64_t), "GMP word factors need 64 bits");

// Write s_j = w[j] - w[j-1] (with w[-1] = 0). The equation
// 2 w[j] - w[j-1] - w[j+1] = q v[j] says s_{j+1} = s_j - q v[j], so
// w[j] = sum_{t<=j} s_t and everything hangs on s_0. One step past the
// vector, w[L] = (L+1) s_0 - q sum_i (L-i) v[i]; with
// s_0 = sum_i (q-1-i) v[i] this is (q-1-L) * sum_i (i+1) v[i], zero for
// L = q-1 whatever v holds. That right boundary is the check at the end.
void dirichlet_into(const Vector& v, std::uint64_t q, Vector& w) {
    const std::size_t L = v.size();
    mpz_class slope = 0;
    for (std::size_t i = 0; i < L; ++i) {
        // q-1-i is negative only past a vector of q entries; keep it exact
        // there so that the boundary test means what it says.
        if (i + 1 <= q)
            mpz_addmul_ui(slope.get_mpz_t(), v[i].get_mpz_t(), static_cast<unsigned long>(q - 1 - i));
        else
            mpz_submul_ui(slope.get_mpz_t(), v[i].get_mpz_t(), static_cast<unsigned long>(i + 1 - q));
    }
    w.resize(L);
    // The level is kept where it is appended: entry j is the level after
    // step j, i.e. entry j-1 (the level 0 for j = 0) plus the slope.
    for (std::size_t j = 0; j < L; ++j) {
        if (j == 0)
            mpz_set(w[j].get_mpz_t(), slope.get_mpz_t());
        else
            mpz_add(w[j].get_mpz_t(), w[j - 1].get_mpz_t(), slope.get_mpz_t());
        mpz_submul_ui(slope.get_mpz_t(), v[j].get_mpz_t(), static_cast<unsigned long>(q));
    }
    // The boundary sum: the level one step past the vector.
    if (L > 0)
        mpz_add(slope.get_mpz_t(), slope.get_mpz_t(), w[L - 1].get_mpz_t());
    if (sgn(slope) != 0)
        throw std::runtime_error("Dirichlet boundary failure");
}

Vector dirichlet(const Vector& v, std::uint64_t q) {
    Vector w;
    w.reserve(v.size());
    dirichlet_into(v, q, w);
    return w;
}

} // namespace plaintally

#include "stagetally/kernels.hpp"

#include <algorithm>

namespace stagetally {

Column column(const VectorTriple& X, std::size_t p) {
    return {X[0].get()[p].get_mpz_t(), X[1].get()[p].get_mpz_t(), X[2].get()[p].get_mpz_t()};
}

Column entries(const Array3& a) {
    return {a[0].get_mpz_t(), a[1].get_mpz_t(), a[2].get_mpz_t()};
}

void cross_into(Array3& out, const Column& a, const Column& b) {
    mpz_mul(out[0].get_mpz_t(), a[1], b[2]);
    mpz_submul(out[0].get_mpz_t(), a[2], b[1]);
    mpz_mul(out[1].get_mpz_t(), a[2], b[0]);
    mpz_submul(out[1].get_mpz_t(), a[0], b[2]);
    mpz_mul(out[2].get_mpz_t(), a[0], b[1]);
    mpz_submul(out[2].get_mpz_t(), a[1], b[0]);
}

void dot_into(mpz_ptr out, const Column& a, const Column& b) {
    mpz_mul(out, a[0], b[0]);
    mpz_addmul(out, a[1], b[1]);
    mpz_addmul(out, a[2], b[2]);
}

void add_dot(mpz_ptr acc, const Column& a, const Column& b) {
    for (int c = 0; c < 3; ++c)
        mpz_addmul(acc, a[c], b[c]);
}

void reserve_bits(Array3& a, mp_bitcnt_t bits) {
    for (mpz_class& x : a)
        mpz_realloc2(x.get_mpz_t(), bits);
}

mp_bitcnt_t entry_bits(const Vector& v, std::size_t length) {
    // Whole limbs: a hint needs no more precision, and the limb count is read
    // directly where the exact bit length would be computed.
    std::size_t limbs = 0;
    for (std::size_t p = 0; p < length; ++p)
        limbs = std::max(limbs, mpz_size(v[p].get_mpz_t()));
    return limbs * GMP_NUMB_BITS;
}

mp_bitcnt_t entry_bits(const VectorTriple& X, std::size_t length) {
    return std::max({entry_bits(X[0].get(), length), entry_bits(X[1].get(), length),
                     entry_bits(X[2].get(), length)});
}

Array3 cross(const Array3& a, const Array3& b) {
    Array3 out;
    cross_into(out, entries(a), entries(b));
    return out;
}

mpz_class dot(const Array3& a, const Array3& b) {
    mpz_class s;
    add_dot(s.get_mpz_t(), entries(a), entries(b));
    return s;
}

mpz_class dot(const Vector& a, const Vector& b) {
    mpz_class s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        mpz_addmul(s.get_mpz_t(), a[i].get_mpz_t(), b[i].get_mpz_t());
    return s;
}

mpz_class contraction(const VectorTriple& X, const VectorTriple& Y) {
    std::array<Array3, 3> M;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            M[i][j] = dot(X[j].get(), Y[i].get());
    return dot(M[0], cross(M[1], M[2]));
}

mpz_class weighted_min(const VectorTriple& X, const VectorTriple& Y) {
    const std::size_t L = X[0].get().size();
    // The suffix matrix, its cross product of rows 1 and 2 and the result live
    // across positions; sized once for the largest values they will hold.
    const mp_bitcnt_t bits = entry_bits(X, L) + entry_bits(Y, L) + 64;
    std::array<Array3, 3> M; // suffix matrix, starts at zero
    for (Array3& row : M)
        reserve_bits(row, bits);
    Array3 C;
    reserve_bits(C, 2 * bits);
    mpz_class result;
    mpz_realloc2(result.get_mpz_t(), 3 * bits);
    // Walking from the last position, M holds positions p..L-1 after the
    // update, so det(M) = dot(M0, cross(M1, M2)) is the suffix determinant of
    // p; it is added to the result term by term.
    for (std::size_t p = L; p-- > 0;) {
        const Column a = column(X, p), b = column(Y, p);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mpz_addmul(M[i][j].get_mpz_t(), a[j], b[i]);
        cross_into(C, entries(M[1]), entries(M[2]));
        add_dot(result.get_mpz_t(), entries(M[0]), entries(C));
    }
    return result;
}

} // namespace stagetally

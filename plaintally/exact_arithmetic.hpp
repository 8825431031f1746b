#pragma once
// Exact big integers as the arithmetic of the kernels (arithmetic.hpp):
// their reference, and what the unit tests check worked values on;
// lanes/lanes.hpp has the residues that the program runs.
#include "plaintally/arithmetic.hpp"

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace plaintally {

struct BigIntegers {
    using Stored = mpz_class;
    using Value = mpz_class;
    using Word = unsigned long;
    using Array3 = std::array<mpz_class, 3>;

    static const mpz_class& load(const mpz_class& x) { return x; }
    static void store(mpz_class& out, const mpz_class& x) { mpz_set(out.get_mpz_t(), x.get_mpz_t()); }
    static Word word(std::uint64_t k) { return static_cast<unsigned long>(k); }

    static void zero(mpz_class& x) { mpz_set_ui(x.get_mpz_t(), 0); }
    static void add(mpz_class& acc, const mpz_class& a) { mpz_add(acc.get_mpz_t(), acc.get_mpz_t(), a.get_mpz_t()); }
    static void sub(mpz_class& acc, const mpz_class& a) { mpz_sub(acc.get_mpz_t(), acc.get_mpz_t(), a.get_mpz_t()); }
    static void mul(mpz_class& out, const mpz_class& a, const mpz_class& b) {
        mpz_mul(out.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
    }
    static void addmul(mpz_class& acc, const mpz_class& a, const mpz_class& b) {
        mpz_addmul(acc.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
    }
    static void submul(mpz_class& acc, const mpz_class& a, const mpz_class& b) {
        mpz_submul(acc.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
    }
    static void addmul_word(mpz_class& acc, const mpz_class& a, Word k) {
        mpz_addmul_ui(acc.get_mpz_t(), a.get_mpz_t(), k);
    }
    static void submul_word(mpz_class& acc, const mpz_class& a, Word k) {
        mpz_submul_ui(acc.get_mpz_t(), a.get_mpz_t(), k);
    }
    // out = a k - b
    static void scaled_minus(mpz_class& out, const mpz_class& a, Word k, const mpz_class& b) {
        mpz_mul_ui(out.get_mpz_t(), a.get_mpz_t(), k);
        mpz_sub(out.get_mpz_t(), out.get_mpz_t(), b.get_mpz_t());
    }
    // out = a b - c d
    static void cross_term(mpz_class& out, const mpz_class& a, const mpz_class& b, const mpz_class& c,
                           const mpz_class& d) {
        mpz_mul(out.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        mpz_submul(out.get_mpz_t(), c.get_mpz_t(), d.get_mpz_t());
    }
    // acc += a0 b0 + a1 b1 + a2 b2
    template <class A, class B> static void add_inner3(mpz_class& acc, const A& a, const B& b) {
        for (int c = 0; c < 3; ++c)
            addmul(acc, a[c], b[c]);
    }
    static bool is_zero(const mpz_class& x) { return sgn(x) == 0; }
    // out = sum_i v[i] (top - i), for at most top + 1 entries.
    static void countdown_sum(mpz_class& out, std::span<const mpz_class> v, std::uint64_t top) {
        zero(out);
        for (std::size_t i = 0; i < v.size(); ++i)
            mpz_addmul_ui(out.get_mpz_t(), v[i].get_mpz_t(), static_cast<unsigned long>(top - i));
    }

    // The adjugate pivot of minimum_weighted is the exact entry itself: it
    // must be positive, and the derivative must be an exact multiple of it.
    using Pivot = mpz_class;
    static void check_pivot(const mpz_class& pivot) {
        if (sgn(pivot) <= 0)
            throw std::runtime_error("nonpositive adjugate pivot");
    }
    static void divide_by_pivot(mpz_class& out, const mpz_class& D, const mpz_class& pivot) {
        if (!mpz_divisible_p(D.get_mpz_t(), pivot.get_mpz_t()))
            throw std::runtime_error("inexact factored adjugate derivative");
        mpz_divexact(out.get_mpz_t(), D.get_mpz_t(), pivot.get_mpz_t());
    }
};

static_assert(Arithmetic<BigIntegers>);

} // namespace plaintally

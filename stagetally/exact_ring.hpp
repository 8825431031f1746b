#pragma once
// The integers as the number system of the kernels: every value is an exact
// mpz_class. The kernels are written once, over a NumberSystem, and evaluated
// either here (the reference, and the tests' worked values) or in the residue
// lanes of residue/lanes.hpp (what the program runs).
#include "stagetally/number_system.hpp"

#include <gmpxx.h>

#include <array>
#include <cstdint>

namespace stagetally {

struct ExactIntegers {
    using Stored = mpz_class; // an entry of a vector
    using Value = mpz_class;  // a working value
    using Word = unsigned long; // a small nonnegative factor such as a position
    using Array3 = std::array<mpz_class, 3>;

    static const mpz_class& load(const mpz_class& x) { return x; }
    static Word word(std::uint64_t k) { return static_cast<unsigned long>(k); }

    static void zero(mpz_class& x) { mpz_set_ui(x.get_mpz_t(), 0); }
    static void add(mpz_class& acc, const mpz_class& a) {
        mpz_add(acc.get_mpz_t(), acc.get_mpz_t(), a.get_mpz_t());
    }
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
    static void mul_word(mpz_class& out, const mpz_class& a, Word k) {
        mpz_mul_ui(out.get_mpz_t(), a.get_mpz_t(), k);
    }
    // A computed value copied into a vector entry, which keeps its own room.
    static void store(mpz_class& out, const mpz_class& x) { mpz_set(out.get_mpz_t(), x.get_mpz_t()); }
    // out = k a - b
    static void word_times_minus(mpz_class& out, const mpz_class& a, Word k, const mpz_class& b) {
        mpz_mul_ui(out.get_mpz_t(), a.get_mpz_t(), k);
        mpz_sub(out.get_mpz_t(), out.get_mpz_t(), b.get_mpz_t());
    }
    // out = a b - c d
    static void diff_of_products(mpz_class& out, const mpz_class& a, const mpz_class& b,
                                 const mpz_class& c, const mpz_class& d) {
        mpz_mul(out.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        mpz_submul(out.get_mpz_t(), c.get_mpz_t(), d.get_mpz_t());
    }
    // out = a0 b0 + a1 b1 + a2 b2, for anything indexable by 0..2 whose
    // entries convert to const mpz_class&.
    template <class A, class B> static void set_dot(mpz_class& out, const A& a, const B& b) {
        mul(out, a[0], b[0]);
        addmul(out, a[1], b[1]);
        addmul(out, a[2], b[2]);
    }
    template <class A, class B> static void add_dot(mpz_class& acc, const A& a, const B& b) {
        addmul(acc, a[0], b[0]);
        addmul(acc, a[1], b[1]);
        addmul(acc, a[2], b[2]);
    }
};

static_assert(NumberSystem<ExactIntegers>);

} // namespace stagetally

#include "certaudit/certificate.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The expansion of a Q row by Horner's rule, R_j = R_(j-1) (1 + x)^2 +
// Q_(h-j) x^j, on the lower half of each palindromic R_j: about h^2 / 2
// updates of an entry from its two neighbours, each entry as wide as the
// widest Q coefficient plus d + 2 bits. Done on mpz values that is two
// carry-propagating passes over every entry's limbs per step.
//
// Here every entry is held as digits of digit_bits bits in signed 64-bit
// words, digit row k holding digit k of every entry side by side, so a
// step is a plain add over each row with no carry between words, and the
// rows are independent until the carries are moved. Bounds (every entry of
// every R_j and of P is a sum of Q_k times binomial coefficients of total
// weight below 2^(d + 1), so below 2^(b + d + 1) in magnitude, b the widest
// Q_k's bit width):
// - After the carries are moved, rows 0 .. rows - 2 hold digits in
//   [0, 2^50) and the top row floor(x / 2^(50 (rows - 1))), below 2^49 in
//   magnitude once 50 rows >= b + d + 2: a digit like the others.
// - The digits of a Q_k carry its sign, |q| < 2^50. One step maps a digit
//   to at most 4 times the largest plus |q|, so steps_per_carry = 5 steps
//   keep every digit below (4^5 + (4^5 - 1)/3) 2^50 < 2^61; the carry moved
//   into a row is below 2^12, and the odd degree's last (1 + x) at most
//   doubles normalised digits. No word ever overflows, so the digits
//   represent the exact integers throughout.
//
// The steps are compiled three times from one text (AVX-512 with 512-bit
// vectors, AVX2, plain x86-64); which copy runs is a pure function of the
// CPU's feature flags, so that every copy can be forced and tested on a
// machine that has them all.
namespace certaudit {

namespace {

constexpr unsigned digit_bits = 50;
constexpr std::int64_t digit_mask = (std::int64_t{1} << digit_bits) - 1;
constexpr std::size_t steps_per_carry = 5;

// Digit k of x (k < rows), |x| below 2^(64 * size), each digit with x's sign.
void digits_of(const mpz_class& x, std::int64_t* out, std::size_t stride, std::size_t rows) {
    const mp_limb_t* limbs = mpz_limbs_read(x.get_mpz_t());
    const auto size = static_cast<std::size_t>(mpz_size(x.get_mpz_t()));
    const bool negative = sgn(x) < 0;
    for (std::size_t k = 0; k < rows; ++k) {
        const std::size_t bit = k * digit_bits, word = bit / 64, shift = bit % 64;
        std::uint64_t digit = 0;
        if (word < size) {
            digit = limbs[word] >> shift;
            if (shift > 64 - digit_bits && word + 1 < size)
                digit |= limbs[word + 1] << (64 - shift);
        }
        const auto value = static_cast<std::int64_t>(digit & digit_mask);
        out[k * stride] = negative ? -value : value;
    }
}

// row[i] = the digit of from[i] + carry[i], carry[i] = its carry (the top
// row keeps the whole sum). The carry of a word t, |t| < 2^62, is
// floor(t / 2^50) = ((t + 2^62) >> 50) - 2^12 and its digit (t + 2^62) &
// (2^50 - 1), on the non-negative biased word: a logical shift, which every
// vector instruction set has.
inline void move_carries(const std::int64_t* from, std::int64_t* row, std::int64_t* carry,
                         std::size_t count, bool top) {
    constexpr std::uint64_t bias = std::uint64_t{1} << 62;
    constexpr std::int64_t bias_carry = std::int64_t{1} << (62 - digit_bits);
    if (top) {
        for (std::size_t i = 0; i < count; ++i)
            row[i] = from[i] + carry[i];
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t biased = static_cast<std::uint64_t>(from[i] + carry[i]) + bias;
        row[i] = static_cast<std::int64_t>(biased & static_cast<std::uint64_t>(digit_mask));
        carry[i] = static_cast<std::int64_t>(biased >> digit_bits) - bias_carry;
    }
}

// Steps j0 .. j1 of Horner's rule on one digit row, then the row's carries
// moved into row (move_carries). a[2 + i] holds entry i of R_(j0 - 1),
// a[0] = a[1] = 0; b is scratch of the same length. Coefficient i of
// R_(j-1) (1 + x)^2 is r_i + 2 r_(i-1) + r_(i-2); the middle one, i = j,
// reads r_j, which by the symmetry of R_(j-1) (degree 2j - 2) is r_(j-2).
// Each loop is a plain operation on shifted rows, which the compiler
// vectorises; the copies below compile this one text for each instruction
// set.
[[gnu::always_inline]] inline void horner_steps(std::int64_t* a, std::int64_t* b,
                                                const std::int64_t* q, std::size_t j0,
                                                std::size_t j1, std::int64_t* row,
                                                std::int64_t* carry, bool top) {
    for (std::size_t j = j0; j <= j1; ++j) {
        for (std::size_t i = 2; i < j + 2; ++i)
            b[i] = a[i] + 2 * a[i - 1] + a[i - 2];
        b[j + 2] = 2 * a[j + 1] + 2 * a[j] + q[j];
        std::swap(a, b);
    }
    move_carries(a + 2, row, carry, j1 + 1, top);
}

using HornerSteps = void (*)(std::int64_t*, std::int64_t*, const std::int64_t*, std::size_t,
                             std::size_t, std::int64_t*, std::int64_t*, bool);

#if defined(__clang__)
#define AVX512_COPY "avx512f"
#else
// 512-bit vectors: g++ would otherwise prefer 256 bits.
#define AVX512_COPY "avx512f,prefer-vector-width=512"
#endif

[[gnu::target(AVX512_COPY)]] void horner_steps_avx512(std::int64_t* a, std::int64_t* b,
                                                       const std::int64_t* q, std::size_t j0,
                                                       std::size_t j1, std::int64_t* row,
                                                       std::int64_t* carry, bool top) {
    horner_steps(a, b, q, j0, j1, row, carry, top);
}

[[gnu::target("avx2")]] void horner_steps_avx2(std::int64_t* a, std::int64_t* b,
                                               const std::int64_t* q, std::size_t j0,
                                               std::size_t j1, std::int64_t* row,
                                               std::int64_t* carry, bool top) {
    horner_steps(a, b, q, j0, j1, row, carry, top);
}

void horner_steps_plain(std::int64_t* a, std::int64_t* b, const std::int64_t* q, std::size_t j0,
                        std::size_t j1, std::int64_t* row, std::int64_t* carry, bool top) {
    horner_steps(a, b, q, j0, j1, row, carry, top);
}

HornerSteps horner_steps_of(ExpansionCopy copy) {
    switch (copy) {
    case ExpansionCopy::avx512:
        return horner_steps_avx512;
    case ExpansionCopy::avx2:
        return horner_steps_avx2;
    case ExpansionCopy::plain:
        break;
    }
    return horner_steps_plain;
}

ExpansionCopy expansion_copy_here() {
    __builtin_cpu_init();
    return expansion_copy_for(__builtin_cpu_supports("avx512f") != 0,
                              __builtin_cpu_supports("avx2") != 0);
}

} // namespace

ExpansionCopy expansion_copy_for(bool avx512f, bool avx2) {
    if (avx512f && avx2)
        return ExpansionCopy::avx512;
    return avx2 ? ExpansionCopy::avx2 : ExpansionCopy::plain;
}

std::vector<mpz_class> expand_q_half(const std::vector<mpz_class>& row, std::uint32_t degree) {
    static const ExpansionCopy here = expansion_copy_here();
    return expand_q_half(row, degree, here);
}

std::vector<mpz_class> expand_q_half(const std::vector<mpz_class>& row, std::uint32_t degree,
                                     ExpansionCopy copy) {
    const HornerSteps steps_on_row = horner_steps_of(copy);
    const std::size_t h = degree / 2, entries = h + 1;
    std::size_t widest = 1;
    for (std::size_t k = 1; k < row.size(); ++k)
        widest = std::max(widest, mpz_sizeinbase(row[k].get_mpz_t(), 2));
    const std::size_t rows = (widest + degree + 2 + digit_bits - 1) / digit_bits;

    // digits[k * entries + i]: digit k of entry i. added[k * entries + j]:
    // digit k of the Q term of step j, Q_(h-j) = row[h + 1 - j] (j = 0: R_0).
    std::vector<std::int64_t> digits(rows * entries, 0), added(rows * entries, 0);
    for (std::size_t j = 0; j <= h; ++j)
        digits_of(row[h + 1 - j], added.data() + j, entries, rows);
    for (std::size_t k = 0; k < rows; ++k) // R_0: the steps fill the other entries
        digits[k * entries] = added[k * entries];
    std::vector<std::int64_t> carry(entries), front(entries + 3, 0), back(entries + 3, 0);

    for (std::size_t j0 = 1; j0 <= h; j0 += steps_per_carry) {
        const std::size_t j1 = std::min(h, j0 + steps_per_carry - 1);
        std::fill(carry.begin(), carry.end(), 0);
        for (std::size_t k = 0; k < rows; ++k) {
            std::int64_t* d = digits.data() + k * entries;
            std::copy_n(d, j0, front.begin() + 2);
            steps_on_row(front.data(), back.data(), added.data() + k * entries, j0, j1, d,
                         carry.data(), k + 1 == rows);
        }
    }
    if (degree % 2 == 1) {
        // Multiplying by 1 + x, from the top down.
        std::fill(carry.begin(), carry.end(), 0);
        for (std::size_t k = 0; k < rows; ++k) {
            std::int64_t* d = digits.data() + k * entries;
            for (std::size_t i = h; i >= 1; --i)
                d[i] += d[i - 1];
            move_carries(d, d, carry.data(), entries, k + 1 == rows);
        }
    }

    // Entry i = (digits of rows 0 .. rows - 2, packed) + top * 2^(50 (rows - 1)).
    std::vector<mpz_class> out(entries);
    std::vector<mp_limb_t> limbs(((rows - 1) * digit_bits + 63) / 64 + 1);
    mpz_class top;
    for (std::size_t i = 0; i < entries; ++i) {
        std::fill(limbs.begin(), limbs.end(), 0);
        for (std::size_t k = 0; k + 1 < rows; ++k) {
            const auto digit = static_cast<std::uint64_t>(digits[k * entries + i]);
            const std::size_t bit = k * digit_bits, word = bit / 64, shift = bit % 64;
            limbs[word] |= digit << shift;
            if (shift > 64 - digit_bits)
                limbs[word + 1] |= digit >> (64 - shift);
        }
        mpz_import(out[i].get_mpz_t(), limbs.size(), -1, sizeof(mp_limb_t), 0, 0, limbs.data());
        const long high = static_cast<long>(digits[(rows - 1) * entries + i]);
        if (high != 0) {
            mpz_set_si(top.get_mpz_t(), high);
            mpz_mul_2exp(top.get_mpz_t(), top.get_mpz_t(), (rows - 1) * digit_bits);
            out[i] += top;
        }
    }
    return out;
}

} // namespace certaudit

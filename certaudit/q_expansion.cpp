#include "certaudit/certificate.hpp"
#include "certaudit/digit_rows.hpp"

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

using namespace digit_rows;

constexpr std::size_t steps_per_carry = 5;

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

[[gnu::target(CERTAUDIT_AVX512_COPY)]] void horner_steps_avx512(std::int64_t* a, std::int64_t* b,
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

HornerSteps horner_steps_of(DigitRowCopy copy) {
    switch (copy) {
    case DigitRowCopy::avx512:
        return horner_steps_avx512;
    case DigitRowCopy::avx2:
        return horner_steps_avx2;
    case DigitRowCopy::plain:
        break;
    }
    return horner_steps_plain;
}

} // namespace

std::vector<mpz_class> expand_q_half(const std::vector<mpz_class>& row, std::uint32_t degree) {
    return expand_q_half(row, degree, digit_row_copy_here());
}

std::vector<mpz_class> expand_q_half(const std::vector<mpz_class>& row, std::uint32_t degree,
                                     DigitRowCopy copy) {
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

    std::vector<mpz_class> out(entries);
    entries_from_rows(digits.data(), entries, rows, out);
    return out;
}

} // namespace certaudit

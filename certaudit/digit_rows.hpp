#pragma once
// Big integers as 50-bit digits in signed 64-bit words, so that linear steps
// on many entries run as plain word operations with no carry between words,
// the carries being moved only every few steps. The steps run on digit
// columns (digit_columns.hpp); digit rows, digit k of every entry side by
// side, are the form in which the results are normalised and read back into
// mpz values. Which instruction-set copy of the loops runs is chosen here.
#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace certaudit {

// The instruction-set copies of the digit-row loops.
enum class DigitRowCopy { avx512, avx2, plain };

// The copy for a CPU with these features: AVX-512 (with AVX2) -> avx512,
// AVX2 only -> avx2, neither -> plain.
DigitRowCopy digit_row_copy_for(bool avx512f, bool avx2);

// The copy this CPU runs best (its feature flags read once).
DigitRowCopy digit_row_copy_here();

// Of the three compiled copies of a loop, the one `copy` names.
template <class F> F pick_copy(DigitRowCopy copy, F avx512, F avx2, F plain) {
    switch (copy) {
    case DigitRowCopy::avx512:
        return avx512;
    case DigitRowCopy::avx2:
        return avx2;
    case DigitRowCopy::plain:
        break;
    }
    return plain;
}

namespace digit_rows {

constexpr unsigned digit_bits = 50;
constexpr std::int64_t digit_mask = (std::int64_t{1} << digit_bits) - 1;

// Digits first .. first + count - 1 of |x|, each with x's sign, into
// out[0 .. count) (the digits of bits beyond x's width are 0).
void digits_of(const mpz_class& x, std::size_t first, std::size_t count, std::int64_t* out);

// row[i] = the digit in [0, 2^50) of from[i] + carry[i], carry[i] = its
// carry floor((from[i] + carry[i]) / 2^50); the top row keeps the whole sum.
// Needs |from[i] + carry[i]| < 2^62: the carry is taken on the word biased
// by 2^62 with a logical shift.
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

// out[i] = sum_k digits[k * stride + i] 2^(50 k) for i < entries, from
// digits in [0, 2^50) in rows 0 .. rows - 2 and a signed top row.
void entries_from_rows(const std::int64_t* digits, std::size_t stride, std::size_t rows,
                       std::vector<mpz_class>& out);

} // namespace digit_rows

} // namespace certaudit

// The target of the AVX-512 copies: 512-bit vectors, which g++ would
// otherwise pass over for 256-bit ones.
#if defined(__clang__)
#define CERTAUDIT_AVX512_COPY "avx512f"
#else
#define CERTAUDIT_AVX512_COPY "avx512f,prefer-vector-width=512"
#endif

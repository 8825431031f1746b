#pragma once
// Big integers as 50-bit digits in signed 64-bit words, so that linear steps
// on many entries run as plain word operations with no carry between words,
// the carries being moved only every few steps. The steps run on digit
// columns (digit_columns.hpp). Which instruction-set copy of the loops runs
// is chosen here.
#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace certaudit {

// The instruction-set copies of the digit-row loops. eight_lanes_plain is
// the eight-lane form of the loops (that of the AVX-512 copy) compiled for
// any x86-64: no CPU is given it, and the tests run it, so that the
// eight-lane forms are checked on machines without AVX-512 too.
enum class DigitRowCopy { avx512, avx2, plain, eight_lanes_plain };

// The copy for a CPU with these features: AVX-512 (with AVX2) -> avx512,
// AVX2 only -> avx2, neither -> plain.
DigitRowCopy digit_row_copy_for(bool avx512f, bool avx2);

// The copy this CPU runs best (its feature flags read once).
DigitRowCopy digit_row_copy_here();

// Of the compiled copies of a loop, the one `copy` names.
template <class F> F pick_copy(DigitRowCopy copy, F avx512, F avx2, F plain, F eight_lanes_plain) {
    switch (copy) {
    case DigitRowCopy::avx512:
        return avx512;
    case DigitRowCopy::avx2:
        return avx2;
    case DigitRowCopy::eight_lanes_plain:
        return eight_lanes_plain;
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

} // namespace digit_rows

} // namespace certaudit

// The target of the AVX-512 copies: 512-bit vectors, which g++ would
// otherwise pass over for 256-bit ones.
#if defined(__clang__)
#define CERTAUDIT_AVX512_COPY "avx512f"
#else
#define CERTAUDIT_AVX512_COPY "avx512f,prefer-vector-width=512"
#endif

#pragma once
// Digit columns: the W digits k = gW .. gW + W - 1 of one entry (one group g
// of digit rows) side by side in one vector, so that a linear step that
// mixes neighbouring entries is one vector operation per entry and group,
// with no shuffle, and several steps can run in registers in one sweep
// along the entries. Digits are kept balanced between steps, in
// [-2^49, 2^49) plus a carry below 2^12 from the digit below; the top digit
// of all keeps its whole value.
//
// The templates here are compiled into each instruction-set copy of their
// callers (AVX-512 with 8 lanes, AVX2 and plain x86-64 with 4); vectors
// pass by reference only, so none crosses a call.
#include "certaudit/digit_rows.hpp"

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace certaudit::digit_columns {

using Lanes8 = std::int64_t __attribute__((vector_size(64)));
using Lanes4 = std::int64_t __attribute__((vector_size(32)));
using Lanes4Unsigned = std::uint64_t __attribute__((vector_size(32)));

template <class V> constexpr std::size_t lanes_of = sizeof(V) / sizeof(std::int64_t);

// The lanes of the copy's vectors.
std::size_t lanes_for(DigitRowCopy copy);

struct FreeWords {
    void operator()(std::int64_t* p) const { std::free(p); }
};

// groups * entries columns of `lanes` words, 64-byte aligned: column j of
// group g at words + (g * entries + j) * lanes.
struct Columns {
    std::unique_ptr<std::int64_t[], FreeWords> words;
    std::size_t entries = 0, groups = 0, lanes = 0;
};

// `entries` columns of groups * lanes digits, all 0.
Columns zero_columns(std::size_t entries, std::size_t groups, std::size_t lanes);

// The digits of x (|digit| < 2^50, with x's sign) into column i.
void set_column(Columns& columns, std::size_t i, const mpz_class& x);

// The digits of values[i] in column i, for rows = groups * lanes digits.
Columns columns_of(const std::vector<mpz_class>& values, std::size_t groups, std::size_t lanes);

// out[i] = sum_k digit k of column i times 2^(50 k), for i < entries
// (out.size() >= entries): each column's carries moved up its digits, one
// entry at a time, straight into the limbs of out[i]. Needs every digit plus
// the carry from below it under 2^62 in magnitude.
void entries_from_columns(const Columns& columns, std::size_t entries, std::vector<mpz_class>& out);

// c = floor((x + 2^49) / 2^50) in every lane, for |x| < 2^63 - 2^49. With
// AVX-512 that is one arithmetic shift; AVX2 and SSE2 have no 64-bit
// arithmetic shift, and the compiler builds one of four instructions. There
// the sum is lifted by 2^63 instead, exact as an unsigned word for every x
// in range, and shifted logically: floor((x + 2^49 + 2^63) / 2^50) = c + 2^13.
template <class V> [[gnu::always_inline]] inline void balanced_carries(const V& x, V& c) {
    constexpr unsigned bits = digit_rows::digit_bits;
    constexpr std::int64_t half = std::int64_t{1} << (bits - 1);
    if constexpr (lanes_of<V> == 8) {
        c = (x + half) >> bits;
    } else {
        static_assert(sizeof(V) == sizeof(Lanes4Unsigned));
        constexpr std::uint64_t lift = (std::uint64_t{1} << 63) + static_cast<std::uint64_t>(half);
        const Lanes4Unsigned lifted = __builtin_bit_cast(Lanes4Unsigned, x) + lift;
        c = __builtin_bit_cast(V, lifted >> bits) - (std::int64_t{1} << (63 - bits));
    }
}

// The balanced digit x - 2^50 c and carry c = balanced_carries(x) of every
// lane; then each lane's carry is added one lane up. `carries` holds the
// carries of the same value in the group below, whose top lane enters lane
// 0, and takes this group's: kept as whole vectors, they are stored rather
// than their top lane taken out (with four lanes that costs two shuffles).
// top_lane has all bits set in the lane of the top digit of all, which
// keeps its whole value. Exact while |x| < 2^63 - 2^49.
template <class V>
[[gnu::always_inline]] inline void move_carries_up(V& x, V& carries, const V& top_lane) {
    V c;
    balanced_carries(x, c);
    c &= ~top_lane;
    x -= c << digit_rows::digit_bits;
    if constexpr (lanes_of<V> == 8)
        x += __builtin_shufflevector(c, carries, 15, 0, 1, 2, 3, 4, 5, 6);
    else
        x += __builtin_shufflevector(c, carries, 7, 0, 1, 2);
    carries = c;
}

// Room for `count` carry vectors of either width, 64-byte aligned and zero.
inline Columns carry_vectors(std::size_t count) { return zero_columns(count, 1, 8); }

// All bits set in the top lane when this is the top group, else zero.
template <class V> [[gnu::always_inline]] inline void set_top_lane(V& top_lane, bool top_group) {
    top_lane = V{};
    if (top_group)
        top_lane[lanes_of<V> - 1] = -1;
}

} // namespace certaudit::digit_columns

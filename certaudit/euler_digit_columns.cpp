#include "certaudit/digit_columns.hpp"
#include "certaudit/euler_digit_columns.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The n + 1 difference passes v[j] -= v[j - 1] on digit columns. The passes
// are about n K (K - 1) word subtractions per digit of the widest entry; on
// mpz values each is a carry-propagating pass over limbs, and as a product
// V(t) (1 - t)^(n + 1) the multiplication pads every coefficient to the
// widest. Here each entry is held as 50-bit digits in signed 64-bit words,
// and the W digits k = gW .. gW + W - 1 of entry j (one group g) lie side
// by side in one vector, so that a pass is one vector subtraction per entry
// and group, with no shuffle: column j of group g minus column j - 1.
//
// Twelve passes run in registers in one sweep along j: stage p of entry j
// is stage p - 1 of entry j minus stage p - 1 of entry j - 1, and the sweep
// keeps stage p - 1 of entry j - 1 for every p. Then each digit's carry is
// moved one digit up (the top lane of a group into lane 0 of the next
// group, which the same period visits next; digit_columns.hpp).
//
// Bounds. After s passes every entry is a sum of the inputs times binomial
// coefficients of total weight 2^s, so below 2^(b + s) in magnitude (b the
// widest input's bit width); with 50 (rows - 1) >= b + passes + 1 the top
// digit stays within a few units of 0 and is never split. The carries make
// digits balanced, in [-2^49, 2^49), plus a carry below 2^12 from the digit
// below; the first period starts from digits below 2^50. One pass at most
// doubles a digit, so twelve passes keep every word below 2^12 2^50 = 2^62,
// inside the range in which the carry move is exact (below 2^63 - 2^49).
// No word overflows, so the digits hold the exact integers throughout.
//
// The sweep is compiled from one text for AVX-512 (8 lanes), AVX2 and plain
// x86-64 (4 lanes each); which copy runs is a pure function of the CPU's
// feature flags (digit_row_copy_for). A fourth copy, 8 lanes for plain
// x86-64, is for the tests: the eight-lane form runs on any machine.
namespace certaudit {

namespace {

using namespace digit_columns;

constexpr std::size_t passes_per_carry = 12;

// P passes on one group's columns col[0 .. K), then the carries (carry[j]
// in and out of column j). The top group is known at compile time, so that
// the others do without its mask.
template <class V, std::size_t P, bool TopGroup>
[[gnu::always_inline]] inline void passes_on_group(V* col, V* carry, std::size_t K) {
    V top_lane;
    set_top_lane(top_lane, TopGroup);
    V before[P] = {}; // stage p of entry j - 1
    for (std::size_t j = 0; j < K; ++j) {
        V x = col[j];
        for (std::size_t p = 0; p < P; ++p) {
            const V y = x - before[p];
            before[p] = x;
            x = y;
        }
        move_carries_up(x, carry[j], top_lane);
        col[j] = x;
    }
}

// One period of P passes and a carry move over all groups, lowest first.
template <class V, std::size_t P>
[[gnu::always_inline]] inline void period(V* columns, V* carry, std::size_t K, std::size_t groups) {
    std::fill(carry, carry + K, V{});
    for (std::size_t g = 0; g + 1 < groups; ++g)
        passes_on_group<V, P, false>(columns + g * K, carry, K);
    passes_on_group<V, P, true>(columns + (groups - 1) * K, carry, K);
}

// `passes` passes in periods of passes_per_carry and single ones.
template <class V>
[[gnu::always_inline]] inline void all_passes(std::int64_t* columns, std::int64_t* carry_words,
                                              std::size_t K, std::size_t groups,
                                              std::uint64_t passes) {
    V* const cols = reinterpret_cast<V*>(columns);
    V* const carry = reinterpret_cast<V*>(carry_words);
    for (; passes >= passes_per_carry; passes -= passes_per_carry)
        period<V, passes_per_carry>(cols, carry, K, groups);
    for (; passes > 0; --passes)
        period<V, 1>(cols, carry, K, groups);
}

using AllPasses = void (*)(std::int64_t*, std::int64_t*, std::size_t, std::size_t, std::uint64_t);

[[gnu::target(CERTAUDIT_AVX512_COPY)]] void all_passes_avx512(std::int64_t* columns,
                                                              std::int64_t* carry, std::size_t K,
                                                              std::size_t groups,
                                                              std::uint64_t passes) {
    all_passes<Lanes8>(columns, carry, K, groups, passes);
}

[[gnu::target("avx2")]] void all_passes_avx2(std::int64_t* columns, std::int64_t* carry,
                                             std::size_t K, std::size_t groups,
                                             std::uint64_t passes) {
    all_passes<Lanes4>(columns, carry, K, groups, passes);
}

void all_passes_plain(std::int64_t* columns, std::int64_t* carry, std::size_t K,
                      std::size_t groups, std::uint64_t passes) {
    all_passes<Lanes4>(columns, carry, K, groups, passes);
}

void all_passes_eight_lanes_plain(std::int64_t* columns, std::int64_t* carry, std::size_t K,
                                  std::size_t groups, std::uint64_t passes) {
    all_passes<Lanes8>(columns, carry, K, groups, passes);
}

AllPasses all_passes_of(DigitRowCopy copy) {
    return pick_copy(copy, all_passes_avx512, all_passes_avx2, all_passes_plain,
                     all_passes_eight_lanes_plain);
}

} // namespace

void difference_passes_on_digit_columns(EulerVector& v, std::uint64_t passes) {
    difference_passes_on_digit_columns(v, passes, digit_row_copy_here());
}

void difference_passes_on_digit_columns(EulerVector& v, std::uint64_t passes, DigitRowCopy copy) {
    const std::size_t K = v.size();
    if (K <= 1 || passes == 0)
        return;
    std::size_t widest = 1;
    for (const mpz_class& x : v)
        widest = std::max(widest, mpz_sizeinbase(x.get_mpz_t(), 2));
    // The passes grow the entries by at most a bit each: `passes` more bits
    // than the widest input, and a spare digit.
    const std::size_t digits =
        (widest + passes + 1 + digit_rows::digit_bits - 1) / digit_rows::digit_bits + 1;
    const std::size_t W = lanes_for(copy), groups = (digits + W - 1) / W;
    Columns columns = columns_of(v, groups, W);
    Columns carry = carry_vectors(K);
    all_passes_of(copy)(columns.words.get(), carry.words.get(), K, groups, passes);
    entries_from_columns(columns, K, v);
}

} // namespace certaudit

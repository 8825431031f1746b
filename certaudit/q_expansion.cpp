#include "certaudit/certificate.hpp"
#include "certaudit/digit_columns.hpp"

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
// Here every entry is held as 50-bit digits in signed 64-bit words, in
// digit columns (digit_columns.hpp): the W digits of one group of one entry
// in one vector, so that a step is two vector additions per entry and
// group (two multiplications by 1 + x), with no carry between words. Six
// steps run in registers in one sweep along the entries: stage s of entry
// i is stage s - 1 of entries i and i - 1, and the sweep keeps stage s - 1
// of the entry before i for every s. Coefficient i of R_(j-1) (1 + x)^2 is
// r_i + 2 r_(i-1) + r_(i-2); the middle one, i = j, reads r_j, which by the
// symmetry of R_(j-1) (degree 2j - 2) is r_(j-2). Then the carries are
// moved one digit up.
//
// Bounds (every entry of every R_j and of P is a sum of Q_k times binomial
// coefficients of total weight below 2^(d + 1), so below 2^(b + d + 1) in
// magnitude, b the widest Q_k's bit width):
// - With 50 (rows - 1) >= b + d + 2 the top digit stays within a few units
//   of 0 and is never split.
// - Digits start below 2^50 in magnitude (those of the Q terms too, which
//   carry their coefficient's sign) and are balanced after each carry move,
//   below 2^49 + 2^12. One step maps a digit to at most 4 times the largest
//   plus |q|, so steps_per_carry = 6 steps keep every word below
//   (4^6 + (4^6 - 1) / 3) 2^50 < 2^63 - 2^49, where the carry move is exact,
//   and the odd degree's last (1 + x), added on the balanced digits, keeps
//   them below 2^50 + 2^13, far inside what the read-back's carries take.
//   No word ever overflows, so the digits represent the exact integers
//   throughout.
//
// The sweep is compiled three times from one text (AVX-512 with 8 lanes,
// AVX2 and plain x86-64 with 4); which copy runs is a pure function of the
// CPU's feature flags, so that every copy can be forced and tested on a
// machine that has them all. A fourth, 8 lanes for plain x86-64, lets the
// tests run the eight-lane form on any machine.
namespace certaudit {

namespace {

using namespace digit_columns;

constexpr std::size_t steps_per_carry = 6;

// Steps j0 .. j0 + P - 1 on one group's columns col[0 .. j0 + P), entries
// above j0 - 1 being 0 on entry; q[j] is the column of the Q term of step j.
// Then the carries (carry[i] in and out of column i).
//
// A step multiplies by 1 + x twice, so that each of its 2P stages is one
// addition an entry: stage 2m takes the lower half (entries 0 .. j - 1) of
// R_(j-1) to that of R_(j-1) (1 + x), palindromic of odd degree 2j - 1, and
// stage 2m + 1 takes that to R_(j-1) (1 + x)^2, whose middle entry j is
// twice entry j - 1 of the odd one (its entry j equals its entry j - 1),
// plus the Q term. Entry i < j is r_i + 2 r_(i-1) + r_(i-2) as before.
template <class V, std::size_t P, bool TopGroup>
[[gnu::always_inline]] inline void steps_on_group(V* col, const V* q, V* carry, std::size_t j0) {
    constexpr std::size_t stages = 2 * P;
    V top_lane;
    set_top_lane(top_lane, TopGroup);
    V before[stages] = {}; // stage s of entry i - 1
    // Below j0 every stage is the plain update.
    for (std::size_t i = 0; i < j0; ++i) {
        V x = col[i];
        for (std::size_t s = 0; s < stages; ++s) {
            const V y = x + before[s];
            before[s] = x;
            x = y;
        }
        move_carries_up(x, carry[i], top_lane);
        col[i] = x;
    }
    // Entry i of step j: the plain update below j, the middle entry with
    // the Q term at j, nothing yet above j (the odd stage has no entry j).
    for (std::size_t i = j0; i < j0 + P; ++i) {
        V x = col[i];
        for (std::size_t s = 0; s < stages; ++s) {
            const std::size_t j = j0 + s / 2;
            V y{};
            if (i < j)
                y = x + before[s];
            else if (i == j && s % 2 == 1)
                y = 2 * before[s] + q[j];
            before[s] = x;
            x = y;
        }
        move_carries_up(x, carry[i], top_lane);
        col[i] = x;
    }
}

// Steps j0 .. j0 + P - 1 over all groups, lowest first.
// The top group is known at compile time, so that the others do without its
// mask.
template <class V, std::size_t P>
[[gnu::always_inline]] inline void period(V* columns, const V* q, V* carry, std::size_t entries,
                                          std::size_t groups, std::size_t j0) {
    std::fill(carry, carry + entries, V{});
    for (std::size_t g = 0; g + 1 < groups; ++g)
        steps_on_group<V, P, false>(columns + g * entries, q + g * entries, carry, j0);
    const std::size_t top = groups - 1;
    steps_on_group<V, P, true>(columns + top * entries, q + top * entries, carry, j0);
}

// Steps 1 .. entries - 1 in periods of steps_per_carry and single ones.
template <class V>
[[gnu::always_inline]] inline void all_steps(std::int64_t* columns, const std::int64_t* q,
                                             std::int64_t* carry_words, std::size_t entries,
                                             std::size_t groups) {
    V* const carry = reinterpret_cast<V*>(carry_words);
    V* const cols = reinterpret_cast<V*>(columns);
    const V* const qs = reinterpret_cast<const V*>(q);
    std::size_t j0 = 1;
    for (; j0 + steps_per_carry <= entries; j0 += steps_per_carry)
        period<V, steps_per_carry>(cols, qs, carry, entries, groups, j0);
    for (; j0 < entries; ++j0)
        period<V, 1>(cols, qs, carry, entries, groups, j0);
}

using AllSteps = void (*)(std::int64_t*, const std::int64_t*, std::int64_t*, std::size_t,
                          std::size_t);

[[gnu::target(CERTAUDIT_AVX512_COPY)]] void all_steps_avx512(std::int64_t* columns,
                                                             const std::int64_t* q,
                                                             std::int64_t* carry,
                                                             std::size_t entries,
                                                             std::size_t groups) {
    all_steps<Lanes8>(columns, q, carry, entries, groups);
}

[[gnu::target("avx2")]] void all_steps_avx2(std::int64_t* columns, const std::int64_t* q,
                                            std::int64_t* carry, std::size_t entries,
                                            std::size_t groups) {
    all_steps<Lanes4>(columns, q, carry, entries, groups);
}

void all_steps_plain(std::int64_t* columns, const std::int64_t* q, std::int64_t* carry,
                     std::size_t entries, std::size_t groups) {
    all_steps<Lanes4>(columns, q, carry, entries, groups);
}

void all_steps_eight_lanes_plain(std::int64_t* columns, const std::int64_t* q,
                                 std::int64_t* carry, std::size_t entries, std::size_t groups) {
    all_steps<Lanes8>(columns, q, carry, entries, groups);
}

AllSteps all_steps_of(DigitRowCopy copy) {
    return pick_copy(copy, all_steps_avx512, all_steps_avx2, all_steps_plain,
                     all_steps_eight_lanes_plain);
}

} // namespace

std::vector<mpz_class> expand_q_half(const std::vector<mpz_class>& row, std::uint32_t degree) {
    return expand_q_half(row, degree, digit_row_copy_here());
}

std::vector<mpz_class> expand_q_half(const std::vector<mpz_class>& row, std::uint32_t degree,
                                     DigitRowCopy copy) {
    using digit_rows::digit_bits;
    const std::size_t h = degree / 2, entries = h + 1;
    std::size_t widest = 1;
    for (std::size_t k = 1; k < row.size(); ++k)
        widest = std::max(widest, mpz_sizeinbase(row[k].get_mpz_t(), 2));
    const std::size_t digits = (widest + degree + 2 + digit_bits - 1) / digit_bits + 1;
    const std::size_t W = lanes_for(copy), groups = (digits + W - 1) / W;

    // The Q term of step j is Q_(h-j) = row[h + 1 - j]; R_0 is the term of
    // step 0, and the steps fill the other entries.
    Columns q = zero_columns(entries, groups, W), columns = zero_columns(entries, groups, W);
    for (std::size_t j = 0; j <= h; ++j)
        set_column(q, j, row[h + 1 - j]);
    set_column(columns, 0, row[h + 1]);
    Columns carry = carry_vectors(entries);
    all_steps_of(copy)(columns.words.get(), q.words.get(), carry.words.get(), entries, groups);

    if (degree % 2 == 1) {
        // Multiplying by 1 + x, from the top down, digit by digit: a digit
        // grows to at most twice its bound, which the read-back carries.
        for (std::size_t g = 0; g < groups; ++g) {
            std::int64_t* group = columns.words.get() + g * entries * W;
            for (std::size_t i = h; i >= 1; --i)
                for (std::size_t l = 0; l < W; ++l)
                    group[i * W + l] += group[(i - 1) * W + l];
        }
    }
    std::vector<mpz_class> out(entries);
    entries_from_columns(columns, entries, out);
    return out;
}

} // namespace certaudit

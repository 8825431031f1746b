#include "certmake/q_row.hpp"

#include "certaudit/digit_columns.hpp"
#include "certmake/polynomial.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace certmake {

namespace {

// Q_0 .. Q_H into q from the coefficients 0 .. H (low) of the palindrome
// R_H = sum_k Q_k x^(H-k) (1 + x)^(2k) of degree 2H, peeled one coefficient
// at a time by R_j = Q_(H-j) x^j + (1 + x)^2 R_(j-1), on lower halves only.
// Dividing the lower half r_0 .. r_(j-1) of R_j by 1 + x as a series gives
// t_0 .. t_(j-1); then R_j(-1) = 2 sum_(i<j) (-1)^i r_i + (-1)^j r_j
// = (-1)^j (r_j - 2 t_(j-1)), and R_j(-1) = (-1)^j Q_(H-j) by the recurrence,
// so Q_(H-j) = r_j - 2 t_(j-1). A second division by 1 + x gives the lower
// half of R_(j-1): the term Q_(H-j) x^j lies above every coefficient a series
// division below x^j reads. That is 2j subtractions a step, in place.
void q_by_steps(const fmpz_poly_t low, slong H, fmpz* q) {
    fmpz* r = _fmpz_vec_init(H + 1);
    for (slong i = 0; i < fmpz_poly_length(low) && i <= H; ++i)
        fmpz_set(r + i, low->coeffs + i);
    for (slong j = H; j >= 1; --j) {
        for (slong i = 1; i < j; ++i)
            fmpz_sub(r + i, r + i, r + i - 1);
        fmpz_submul_ui(r + j, r + j - 1, 2);
        fmpz_swap(q + (H - j), r + j);
        for (slong i = 1; i < j; ++i)
            fmpz_sub(r + i, r + i, r + i - 1);
    }
    fmpz_swap(q + H, r);
    _fmpz_vec_clear(r, H + 1);
}

// The same peel on digit columns (the representation certaudit's
// expansion and differencing use: 50-bit digits, the W digits of one group
// of one entry side by side in a vector). One step is two series divisions
// by 1 + x, t_i = r_i - t_(i-1) and then r'_i = t_i - r'_(i-1), which on
// columns are vector subtractions along the entries; `steps_per_sweep`
// steps run in registers in one sweep, step s reading step s - 1's r' of
// the same entry, and the Q term of step j is taken where the sweep
// reaches entry j.
//
// Running sums grow, and a carry move (move_carries_up) brings a value back
// to balanced digits, below B = 2^49 + 2^13 in magnitude with the carry from
// the group below. t is moved every `t_carry_every` entries and r' every
// `r_carry_every`, the same entries in every group, so that a carry leaving
// one group enters the next at the entry and value it left. What the sweep
// writes back as the next sweep's input is moved at every entry.
// - Eight lanes (eight steps a sweep): r' at every entry (so the last one is
//   written back as it is), t at every 32nd. Then t stays below 33 B, r'
//   below 34 B and a Q term (r_j - 2 t_(j-1), whose carries are moved at the
//   end) below 67 B.
// - Four lanes (three steps a sweep): t and r' every 8th entry, and the
//   last step's r' is written back as a moved copy, its carries in a slot
//   of their own, so that no carry move lies on the chain from one entry's
//   r' to the next. Between two moved entries a step's t and r' are two
//   prefix sums more of its input over at most K = 8 entries, all starting
//   below B; after P such steps every value, Q terms included, is below
//   C(K + 2P, 2P) B = 3003 B < 2^60.6, a sum of at most that many inputs
//   and starting values (runs of eleven entries or more, C(17, 6) B, would
//   pass 2^62: the tests' rows of largest digits alternating in sign reach
//   the bound in every lane).
// Both stay inside the 2^63 - 2^49 where a carry move is exact and the
// 2^62 that entries_from_columns takes. Only the top digit of all, which
// keeps its whole value, is unbounded in principle: the sweep checks that
// the top digit of every value it moves stays below 2^40, stops at once
// when one does not, and the row is left to q_by_steps. Between moves the
// top digit grows like the others, to below 3003 2^40.
namespace columns {

using namespace certaudit::digit_columns;

// Each step keeps t and r' of the entry before in registers: sixteen
// vectors for eight steps, which the 32 AVX-512 registers hold and the 16
// of AVX2 do not. With four lanes, three steps a sweep took 0.91 of the
// time of eight on n = 700 .. 800 and 0.97 of that of four at n = 2000
// (certmake, AVX2).
template <class V> constexpr std::size_t steps_per_sweep = lanes_of<V> == 8 ? 8 : 3;
constexpr std::size_t most_steps_per_sweep =
    std::max(steps_per_sweep<Lanes8>, steps_per_sweep<Lanes4>);
template <class V> constexpr std::size_t t_carry_every = lanes_of<V> == 8 ? 32 : 8;
template <class V> constexpr std::size_t r_carry_every = lanes_of<V> == 8 ? 1 : 8;
// Carry vectors an entry: t and r' of each step, and the copy written back.
constexpr std::size_t carry_words(std::size_t steps) {
    return 2 * steps + 1;
}
constexpr std::int64_t top_limit = std::int64_t{1} << 40;

template <class V> [[gnu::always_inline]] inline bool top_fits(const V& x) {
    const std::int64_t top = x[lanes_of<V> - 1];
    return top < top_limit && top > -top_limit;
}

// x's carries moved; false if this is the top group and x's top digit
// outgrew top_limit.
template <bool TopGroup, class V>
[[gnu::always_inline]] inline bool moved_and_fits(V& x, V& carry, const V& top_lane) {
    if constexpr (TopGroup) {
        move_carries_up(x, carry, top_lane);
        return top_fits(x);
    } else {
        move_carries_up(x, carry, V{});
        return true;
    }
}

// The first `steps` steps of the sweep at one entry, x its input and then
// the last step's r'; the moves chosen at compile time. c: the entry's carry
// vectors.
template <class V, bool TopGroup, bool MoveT, bool MoveR>
[[gnu::always_inline]] inline bool peel_steps(V& x, V* c, V* t_before, V* r_before,
                                              const V& top_lane, std::size_t steps) {
    for (std::size_t s = 0; s < steps; ++s) {
        V t = x - t_before[s];
        if constexpr (MoveT)
            if (!moved_and_fits<TopGroup>(t, c[2 * s], top_lane))
                return false;
        V r = t - r_before[s];
        if constexpr (MoveR)
            if (!moved_and_fits<TopGroup>(r, c[2 * s + 1], top_lane))
                return false;
        t_before[s] = t;
        r_before[s] = r;
        x = r;
    }
    return true;
}

// The first `steps` steps at entry i, with the moves of its place in the
// period.
template <class V, bool TopGroup>
[[gnu::always_inline]] inline bool peel_steps_at(std::size_t i, V& x, V* c, V* t_before,
                                                 V* r_before, const V& top_lane,
                                                 std::size_t steps) {
    constexpr std::size_t period = t_carry_every<V>;
    constexpr bool r_every_entry = r_carry_every<V> == 1;
    static_assert(r_every_entry || r_carry_every<V> == period);
    if (i % period == period - 1)
        return peel_steps<V, TopGroup, true, true>(x, c, t_before, r_before, top_lane, steps);
    return peel_steps<V, TopGroup, false, r_every_entry>(x, c, t_before, r_before, top_lane, steps);
}

// Steps j0, j0 - 1, .., j0 - P + 1 on one group's columns col[0 .. j0]; the
// Q term of step j goes to q[j]. carry holds carry_words(P) vectors an entry:
// the carries of t and of r' of each step and of the copy written back, in
// from the group below and out to the one above. Returns false if a top
// digit outgrew top_limit.
template <class V, std::size_t P, bool TopGroup>
[[gnu::always_inline]] inline bool peel_group(V* col, V* q, V* carry, std::size_t j0) {
    // With r' moved only now and then, what is written back is moved apart.
    constexpr bool copy_moved = r_carry_every<V> != 1;
    V top_lane;
    set_top_lane(top_lane, TopGroup);
    V t_before[P] = {}, r_before[P] = {};     // t and r' of step s at entry i - 1
    const std::size_t plain_end = j0 + 1 - P; // entries every step of the sweep updates
    std::size_t i = 0;
    // Every step, and the last one's r' written back.
    for (; i < plain_end; ++i) {
        V x = col[i];
        V* c = carry + i * carry_words(P);
        if (!peel_steps_at<V, TopGroup>(i, x, c, t_before, r_before, top_lane, P))
            return false;
        if constexpr (copy_moved)
            if (!moved_and_fits<TopGroup>(x, c[2 * P], top_lane))
                return false;
        col[i] = x;
    }
    // Entry i of the last P - 1: step j0 - i takes its Q term there, and the
    // later steps do not reach it.
    for (; i <= j0; ++i) {
        V x = col[i];
        const std::size_t steps = j0 - i;
        if (!peel_steps_at<V, TopGroup>(i, x, carry + i * carry_words(P), t_before, r_before,
                                        top_lane, steps))
            return false;
        q[i] = x - 2 * t_before[steps];
    }
    return true;
}

template <class V, std::size_t P>
[[gnu::always_inline]] inline bool peel_period(V* columns, V* q, V* carry, std::size_t entries,
                                               std::size_t groups, std::size_t j0) {
    std::fill(carry, carry + (j0 + 1) * carry_words(P), V{});
    bool fits = true;
    for (std::size_t g = 0; g + 1 < groups; ++g)
        fits = peel_group<V, P, false>(columns + g * entries, q + g * entries, carry, j0) && fits;
    const std::size_t top = groups - 1;
    return peel_group<V, P, true>(columns + top * entries, q + top * entries, carry, j0) && fits;
}

// Steps H .. 1; q[0] = r_0 after them.
template <class V>
[[gnu::always_inline]] inline bool peel_all(std::int64_t* columns, std::int64_t* q,
                                            std::int64_t* carry_words_in, std::size_t entries,
                                            std::size_t groups) {
    V* const carry = reinterpret_cast<V*>(carry_words_in);
    V* const cols = reinterpret_cast<V*>(columns);
    V* const qs = reinterpret_cast<V*>(q);
    std::size_t j0 = entries - 1;
    bool fits = true;
    constexpr std::size_t P = steps_per_sweep<V>;
    for (; fits && j0 >= P; j0 -= P)
        fits = peel_period<V, P>(cols, qs, carry, entries, groups, j0);
    for (; fits && j0 >= 1; --j0)
        fits = peel_period<V, 1>(cols, qs, carry, entries, groups, j0);
    for (std::size_t g = 0; g < groups; ++g)
        qs[g * entries] = cols[g * entries];
    return fits;
}

using PeelAll = bool (*)(std::int64_t*, std::int64_t*, std::int64_t*, std::size_t, std::size_t);

[[gnu::target(CERTAUDIT_AVX512_COPY)]] bool peel_all_avx512(std::int64_t* columns, std::int64_t* q,
                                                            std::int64_t* carry,
                                                            std::size_t entries,
                                                            std::size_t groups) {
    return peel_all<Lanes8>(columns, q, carry, entries, groups);
}

[[gnu::target("avx2")]] bool peel_all_avx2(std::int64_t* columns, std::int64_t* q,
                                           std::int64_t* carry, std::size_t entries,
                                           std::size_t groups) {
    return peel_all<Lanes4>(columns, q, carry, entries, groups);
}

bool peel_all_plain(std::int64_t* columns, std::int64_t* q, std::int64_t* carry,
                    std::size_t entries, std::size_t groups) {
    return peel_all<Lanes4>(columns, q, carry, entries, groups);
}

bool peel_all_eight_lanes_plain(std::int64_t* columns, std::int64_t* q, std::int64_t* carry,
                                std::size_t entries, std::size_t groups) {
    return peel_all<Lanes8>(columns, q, carry, entries, groups);
}

PeelAll peel_all_of(certaudit::DigitRowCopy copy) {
    return certaudit::pick_copy(copy, peel_all_avx512, peel_all_avx2, peel_all_plain,
                                peel_all_eight_lanes_plain);
}

} // namespace columns

// Q_0 .. Q_H into q as q_by_steps computes them, on digit columns; false
// (q untouched) when the values outgrow the columns.
bool q_by_columns(const std::vector<mpz_class>& low, std::size_t H, certaudit::DigitRowCopy copy,
                  std::vector<mpz_class>& q) {
    using namespace columns;
    const std::size_t entries = H + 1;
    if (entries >= std::size_t{1} << 22) // beyond the top digit's bound above
        return false;
    std::size_t widest = 1;
    for (const mpz_class& x : low)
        widest = std::max(widest, mpz_sizeinbase(x.get_mpz_t(), 2));
    const std::size_t digits =
        (widest + certaudit::digit_rows::digit_bits - 1) / certaudit::digit_rows::digit_bits + 1;
    const std::size_t W = lanes_for(copy), groups = (digits + W - 1) / W;
    Columns r = columns_of(low, groups, W);
    Columns terms = zero_columns(entries, groups, W);
    Columns carry = carry_vectors(entries * carry_words(most_steps_per_sweep));
    if (!peel_all_of(copy)(r.words.get(), terms.words.get(), carry.words.get(), entries, groups))
        return false;
    std::vector<mpz_class> by_step(entries); // Q_(H - j) at j
    entries_from_columns(terms, entries, by_step);
    for (std::size_t k = 0; k <= H; ++k)
        q[k].swap(by_step[H - k]);
    return true;
}

} // namespace

std::vector<mpz_class> q_coefficients(const std::vector<mpz_class>& half, std::uint32_t degree,
                                      certaudit::DigitRowCopy copy) {
    const std::size_t h = degree / 2;
    if (half.size() != h + 1)
        throw std::runtime_error("inexact Q division");
    // An odd palindrome P is (1 + x) times an even one E of degree 2h (P(-1)
    // = 0: its coefficients i and d - i cancel there), and the coefficients
    // 0 .. h of E are those of the series P / (1 + x): e_i = p_i - e_(i-1).
    std::vector<mpz_class> low_values = half;
    if (degree % 2 == 1)
        for (std::size_t i = 1; i <= h; ++i)
            low_values[i] -= low_values[i - 1];
    std::vector<mpz_class> row(h + 1);
    if (q_by_columns(low_values, h, copy, row))
        return row;
    Polynomial low;
    set_coefficients(low, low_values);
    const slong H = static_cast<slong>(h);
    fmpz* q = _fmpz_vec_init(H + 1);
    q_by_steps(low.p, H, q);
    for (std::size_t k = 0; k <= h; ++k)
        fmpz_get_mpz(row[k].get_mpz_t(), q + k);
    _fmpz_vec_clear(q, H + 1);
    return row;
}

std::vector<mpz_class> q_coefficients(const std::vector<mpz_class>& half, std::uint32_t degree) {
    return q_coefficients(half, degree, certaudit::digit_row_copy_here());
}

} // namespace certmake

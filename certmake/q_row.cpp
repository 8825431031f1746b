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
// Running sums grow: t by one input digit per entry, r' by one t. So r' has
// its carries moved at every entry (it feeds the next step) and t at every
// 32nd (and at the period's end it is dropped): with input digits below
// N = 2^50 in magnitude (balanced, below 2^49 + 2^12, after a carry move),
// t stays below 33 N, r' below 34 N and a Q term (r_j - 2 t_(j-1), whose
// carries are moved at the end) below 67 N, all far inside the
// 2^63 - 2^49 where a carry move is exact. Only the top digit of all, which
// keeps its whole value, is unbounded in principle: the sweep checks that
// the top digit of r' stays below 2^40 at every entry, stops at once when
// it does not, and the row is left to q_by_steps (t's top digit, a sum of
// fewer than 2^22 of those, stays below 2^62 meanwhile).
namespace columns {

using namespace certaudit::digit_columns;

// Each step keeps t and r' of the entry before in registers: sixteen
// vectors for eight steps, which the 32 AVX-512 registers hold and the 16
// of AVX2 do not. With four lanes, three steps a sweep took 0.91 of the
// time of eight on n = 700 .. 800 and 0.97 of that of four at n = 2000
// (certmake, AVX2).
template <class V> constexpr std::size_t steps_per_sweep = lanes_of<V> == 8 ? 8 : 3;
constexpr std::size_t most_steps_per_sweep = std::max(steps_per_sweep<Lanes8>, steps_per_sweep<Lanes4>);
constexpr std::size_t t_carry_every = 32;
constexpr std::int64_t top_limit = std::int64_t{1} << 40;

template <class V>
[[gnu::always_inline]] inline bool top_fits(const V& x) {
    const std::int64_t top = x[lanes_of<V> - 1];
    return top < top_limit && top > -top_limit;
}

// Steps j0, j0 - 1, .., j0 - P + 1 on one group's columns col[0 .. j0]; the
// Q term of step j goes to q[j]. carry holds 2 P words an entry: the carries
// of t and of r' of each step, in from the group below and out to the one
// above. Returns false if the top digit outgrew top_limit.
template <class V, std::size_t P>
[[gnu::always_inline]] inline bool peel_group(V* col, V* q, std::int64_t* carry, std::size_t j0,
                                              bool top_group) {
    V top_lane;
    set_top_lane(top_lane, top_group);
    V t_before[P] = {}, r_before[P] = {}; // t and r' of step s at entry i - 1
    const std::size_t plain_end = j0 + 1 - P; // entries every step of the sweep updates
    for (std::size_t i = 0; i <= j0; ++i) {
        V x = col[i];
        std::int64_t* c = carry + i * 2 * P;
        std::size_t s = 0;
        for (; s < P; ++s) {
            if (i >= plain_end && i == j0 - s) {
                q[i] = x - 2 * t_before[s];
                break;
            }
            V t = x - t_before[s];
            if (i % t_carry_every == t_carry_every - 1)
                move_carries_up(t, c[2 * s], top_lane);
            V r = t - r_before[s];
            move_carries_up(r, c[2 * s + 1], top_lane);
            if (top_group && !top_fits(r))
                return false;
            t_before[s] = t;
            r_before[s] = r;
            x = r;
        }
        if (s == P)
            col[i] = x;
    }
    return true;
}

template <class V, std::size_t P>
[[gnu::always_inline]] inline bool peel_period(V* columns, V* q, std::int64_t* carry,
                                               std::size_t entries, std::size_t groups,
                                               std::size_t j0) {
    std::fill(carry, carry + (j0 + 1) * 2 * P, 0);
    bool fits = true;
    for (std::size_t g = 0; g < groups; ++g)
        fits = peel_group<V, P>(columns + g * entries, q + g * entries, carry, j0,
                                g + 1 == groups) &&
               fits;
    return fits;
}

// Steps H .. 1; q[0] = r_0 after them.
template <class V>
[[gnu::always_inline]] inline bool peel_all(std::int64_t* columns, std::int64_t* q,
                                            std::int64_t* carry, std::size_t entries,
                                            std::size_t groups) {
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

[[gnu::target(CERTAUDIT_AVX512_COPY)]] bool peel_all_avx512(std::int64_t* columns,
                                                            std::int64_t* q, std::int64_t* carry,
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

PeelAll peel_all_of(certaudit::DigitRowCopy copy) {
    return certaudit::pick_copy(copy, peel_all_avx512, peel_all_avx2, peel_all_plain);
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
    std::vector<std::int64_t> carry(entries * 2 * most_steps_per_sweep);
    if (!peel_all_of(copy)(r.words.get(), terms.words.get(), carry.data(), entries, groups))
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

/*
 * Chooses the instruction-set copy that suits the processor and converts GMP integers to and from
 * columns of signed 50-bit digits. On the way in, digits_of cuts a magnitude into digits and
 * set_column spreads them over the groups. On the way back, entries_from_columns settles the
 * carries that linear steps have left in the digits and rebuilds each integer.
 */
#include "certaudit/digit_rows.hpp"
#include "certaudit/digit_columns.hpp"

#include <algorithm>
#include <new>

namespace certaudit {

// The widest copy needs both flags: AVX-512F reported without AVX2 gives the plain copy.
DigitRowCopy digit_row_copy_for(bool avx512f, bool avx2) {
    if (avx512f && avx2)
        return DigitRowCopy::avx512;
    return avx2 ? DigitRowCopy::avx2 : DigitRowCopy::plain;
}

DigitRowCopy digit_row_copy_here() {
    static const DigitRowCopy here = [] {
        // Needed in case the first call comes from a static initialiser, before the CPU data has
        // been set up.
        __builtin_cpu_init();
        return digit_row_copy_for(__builtin_cpu_supports("avx512f") != 0,
                                  __builtin_cpu_supports("avx2") != 0);
    }();
    return here;
}

namespace digit_rows {

// Cuts |x| and then gives each digit the sign of x, so a negative x yields digits that are all
// zero or negative. Digits past the last limb are 0, and bits of x above the requested digits are
// left out.
void digits_of(const mpz_class& x, std::size_t first, std::size_t count, std::int64_t* out) {
    const mp_limb_t* limbs = mpz_limbs_read(x.get_mpz_t());
    const auto size = static_cast<std::size_t>(mpz_size(x.get_mpz_t()));
    const bool negative = sgn(x) < 0;
    for (std::size_t k = first; k < first + count; ++k) {
        const std::size_t bit = k * digit_bits, word = bit / 64, shift = bit % 64;
        std::uint64_t digit = 0;
        if (word < size) {
            digit = limbs[word] >> shift;
            // A digit starting above bit 14 of its limb runs into the next one: digit 1 starts at
            // bit 50, taking 14 bits from limb 0 and 36 from limb 1. The test also keeps shift
            // nonzero, as a shift by 64 would be undefined.
            if (shift > 64 - digit_bits && word + 1 < size)
                digit |= limbs[word + 1] << (64 - shift);
        }
        const auto value = static_cast<std::int64_t>(digit & digit_mask);
        out[k - first] = negative ? -value : value;
    }
}

} // namespace digit_rows

namespace digit_columns {

std::size_t lanes_for(DigitRowCopy copy) {
    return copy == DigitRowCopy::avx512 || copy == DigitRowCopy::eight_lanes_plain ? 8 : 4;
}

namespace {

// Room for `entries` columns of groups * lanes words, not yet written.
Columns unset_columns(std::size_t entries, std::size_t groups, std::size_t lanes) {
    Columns out;
    out.entries = entries;
    out.groups = groups;
    out.lanes = lanes;
    const std::size_t words = groups * lanes * entries;
    // aligned_alloc wants a multiple of the alignment, so 160 bytes become 192. An empty set still
    // asks for 64, so that a null result means failure only.
    const std::size_t bytes = (words * sizeof(std::int64_t) + 63) / 64 * 64;
    out.words.reset(static_cast<std::int64_t*>(std::aligned_alloc(64, bytes == 0 ? 64 : bytes)));
    if (!out.words)
        throw std::bad_alloc();
    return out;
}

} // namespace

Columns zero_columns(std::size_t entries, std::size_t groups, std::size_t lanes) {
    Columns out = unset_columns(entries, groups, lanes);
    std::fill_n(out.words.get(), groups * lanes * entries, 0);
    return out;
}

void set_column(Columns& columns, std::size_t i, const mpz_class& x) {
    const std::size_t W = columns.lanes;
    for (std::size_t g = 0; g < columns.groups; ++g)
        digit_rows::digits_of(x, g * W, W, columns.words.get() + (g * columns.entries + i) * W);
}

Columns columns_of(const std::vector<mpz_class>& values, std::size_t groups, std::size_t lanes) {
    // Every digit of every column is written, so none is zeroed first.
    Columns out = unset_columns(values.size(), groups, lanes);
    for (std::size_t i = 0; i < values.size(); ++i)
        set_column(out, i, values[i]);
    return out;
}

void entries_from_columns(const Columns& columns, std::size_t entries, std::vector<mpz_class>& out) {
    using digit_rows::digit_bits;
    using digit_rows::digit_mask;
    const std::size_t W = columns.lanes, rows = columns.groups * W;
    // The carry is taken on the word biased by 2^62 with a logical shift:
    // floor((x + c) / 2^50) for any |x + c| < 2^62.
    constexpr std::uint64_t bias = std::uint64_t{1} << 62;
    constexpr std::int64_t bias_carry = std::int64_t{1} << (62 - digit_bits);
    const std::size_t limb_count = ((rows - 1) * digit_bits + 63) / 64 + 1;
    // The limbs are gathered apart and copied at their normalised size, so
    // that no entry keeps room for the spare digits.
    std::vector<mp_limb_t> limbs(limb_count);
    mpz_class top;
    for (std::size_t i = 0; i < entries; ++i) {
        std::fill(limbs.begin(), limbs.end(), 0);
        std::int64_t carry = 0;
        // Digits 0 .. rows - 2 come out in [0, 2^50); the top one keeps the
        // whole signed rest.
        for (std::size_t g = 0, k = 0; g < columns.groups; ++g) {
            const std::int64_t* column = columns.words.get() + (g * columns.entries + i) * W;
            for (std::size_t l = 0; l < W && k + 1 < rows; ++l, ++k) {
                // For column[l] + carry = -1 the biased word is 2^62 - 1: the digit is 2^50 - 1
                // and the carry 4095 - 4096 = -1. The bias is a multiple of 2^50, so it leaves the
                // digit bits alone.
                const std::uint64_t biased = static_cast<std::uint64_t>(column[l] + carry) + bias;
                const std::uint64_t digit = biased & static_cast<std::uint64_t>(digit_mask);
                carry = static_cast<std::int64_t>(biased >> digit_bits) - bias_carry;
                const std::size_t bit = k * digit_bits, word = bit / 64, shift = bit % 64;
                // OR is enough because the limbs were cleared for this entry and the digits occupy
                // separate bits.
                limbs[word] |= digit << shift;
                if (shift > 64 - digit_bits)
                    limbs[word + 1] |= digit >> (64 - shift);
            }
        }
        std::size_t size = limb_count;
        while (size > 0 && limbs[size - 1] == 0)
            --size;
        std::copy_n(limbs.begin(), size,
                    mpz_limbs_write(out[i].get_mpz_t(), static_cast<mp_size_t>(size)));
        mpz_limbs_finish(out[i].get_mpz_t(), static_cast<mp_size_t>(size));
        // The limbs hold a value that is never negative, so the sign comes from this top digit
        // alone. With 8 rows, -1 arrives here as 2^350 - 1 in the limbs and high = -1, which adds
        // -2^350.
        const std::int64_t high =
            columns.words[((columns.groups - 1) * columns.entries + i) * W + W - 1] + carry;
        if (high != 0) {
            mpz_set_si(top.get_mpz_t(), static_cast<long>(high));
            mpz_mul_2exp(top.get_mpz_t(), top.get_mpz_t(), (rows - 1) * digit_bits);
            out[i] += top;
        }
    }
}

} // namespace digit_columns

} // namespace certaudit

#include "certaudit/euler_block.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace certaudit {

namespace {

// The magnitude of `length` bytes, most significant first, as x. mpz_import
// takes such bytes one at a time; here each full limb is one 8-byte load and
// a byte swap, and only the top limb's few bytes are gathered singly.
void import_big_endian(mpz_ptr x, const unsigned char* bytes, std::size_t length) {
    static_assert(sizeof(mp_limb_t) == 8 && GMP_NAIL_BITS == 0);
    const std::size_t limbs = (length + 7) / 8;
    if (limbs == 0) {
        mpz_set_ui(x, 0);
        return;
    }
    mp_limb_t* out = mpz_limbs_write(x, static_cast<mp_size_t>(limbs));
    // Limb i holds bytes [length - 8(i + 1), length - 8i).
    const unsigned char* end = bytes + length;
    for (std::size_t i = 0; i + 1 < limbs; ++i) {
        std::uint64_t word;
        std::memcpy(&word, end - 8 * (i + 1), 8);
        out[i] = __builtin_bswap64(word);
    }
    mp_limb_t top = 0;
    for (const unsigned char* b = bytes; b < end - 8 * (limbs - 1); ++b)
        top = top << 8 | *b;
    out[limbs - 1] = top;
    // Normalised here: a zero top limb does not count.
    mp_size_t size = static_cast<mp_size_t>(limbs);
    while (size > 0 && out[size - 1] == 0)
        --size;
    mpz_limbs_finish(x, size);
}

} // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>>
euler_blocks(std::uint32_t first_n, std::uint32_t last_n, std::uint32_t block_size) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    for (std::uint64_t B = first_n; B <= last_n; B += block_size) {
        const std::uint64_t E = std::min<std::uint64_t>(B + block_size - 1, last_n);
        blocks.emplace_back(static_cast<std::uint32_t>(B), static_cast<std::uint32_t>(E));
    }
    return blocks;
}

std::vector<EulerVector> read_euler_block(const std::string& directory, const CountIndex& index,
                                          std::uint32_t first_n, std::uint32_t B, std::uint32_t E) {
    std::vector<EulerVector> block;
    block.reserve(std::size_t{E} - B + 1);
    for (std::uint64_t n = B; n <= E; ++n)
        block.emplace_back(slot_count(static_cast<std::uint32_t>(n)));

    const auto row = [&](std::uint64_t n) -> const std::vector<Location>& {
        return index[static_cast<std::size_t>(n - first_n)];
    };
    const std::uint32_t alphabets = slot_count(E);
    // One buffer for every file of the block: it grows to the widest range
    // and is never cleared, since each range is read in full before use.
    std::vector<unsigned char> buffer;
    for (std::uint32_t a = 1; a <= alphabets; ++a) {
        // The first n of the block whose row has an entry for a.
        const std::uint64_t n_a =
            a == 1 ? std::uint64_t{B} : std::max<std::uint64_t>(B, 2 * std::uint64_t{a} + 5);
        if (n_a > E)
            continue;
        const Location first = row(n_a)[a - 1];
        const Location last = row(E)[a - 1];
        // Records of consecutive n lie back to back, so one range covers them
        // all; their n and length words are skipped by position.
        const std::uint64_t size = last.offset + last.length - first.offset;
        if (buffer.size() < size)
            buffer.resize(static_cast<std::size_t>(size));
        // Opened as the index opened it (a regular file, an open that does
        // not wait), so a file replaced since by a FIFO fails here instead
        // of holding the audit.
        try {
            const CountFileAccess file = open_count_file(filename(directory, a));
            file.read(first.offset, static_cast<std::size_t>(size), buffer.data());
        } catch (const std::runtime_error&) {
            throw std::runtime_error("Euler block read failure");
        }
        for (std::uint64_t n = n_a; n <= E; ++n) {
            const Location loc = row(n)[a - 1];
            import_big_endian(block[static_cast<std::size_t>(n - B)][a - 1].get_mpz_t(),
                              buffer.data() + (loc.offset - first.offset),
                              static_cast<std::size_t>(loc.length));
        }
    }
    return block;
}

void check_positive_counts(const EulerVector& v) {
    for (const mpz_class& x : v)
        if (sgn(x) <= 0)
            throw std::runtime_error("nonpositive input count");
}

namespace {

// a -= b. The counts and, in practice, every intermediate value of the passes
// are positive with the minuend at least as long as the subtrahend; there the
// subtraction runs on the limbs in place (the magnitude can only shrink, so no
// reallocation), and a borrow out of the top limb means the difference is
// negative: its magnitude is then the two's complement of the limbs. Every
// other case is left to mpz_sub. This keeps the per-subtraction work to the
// limb loop itself, which is what a pass costs.
void subtract_in_place(mpz_ptr a, mpz_srcptr b) {
    const mp_size_t an = static_cast<mp_size_t>(mpz_size(a));
    const mp_size_t bn = static_cast<mp_size_t>(mpz_size(b));
    if (mpz_sgn(a) > 0 && mpz_sgn(b) > 0 && an >= bn) {
        mp_limb_t* ap = mpz_limbs_modify(a, an);
        if (mpn_sub(ap, ap, an, mpz_limbs_read(b), bn) == 0) {
            mpz_limbs_finish(a, an);
        } else {
            mpn_neg(ap, ap, an);
            mpz_limbs_finish(a, -an);
        }
        return;
    }
    mpz_sub(a, a, b);
}

} // namespace

void difference_passes(EulerVector& v, std::uint64_t passes) {
    const std::size_t K = v.size();
    for (std::uint64_t pass = 0; pass < passes; ++pass)
        // From the top down, each v[j - 1] still holds its value of the previous pass.
        for (std::size_t j = K; j-- > 1;)
            subtract_in_place(v[j].get_mpz_t(), v[j - 1].get_mpz_t());
}

} // namespace certaudit

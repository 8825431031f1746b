#include "certaudit/certificate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace certaudit {

std::string certificate_path(const std::string& directory, std::uint32_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return directory + "/q_" + digits + ".json.gz";
}

std::uint64_t q_coefficient_bits(std::uint32_t n) {
    // What an honest certificate of n can hold, for n >= 21 (smaller n are
    // bounded as 21). The row has h + 2 integers, h = floor((n - 7)/2): n
    // itself and Q_0 .. Q_h. Their sizes follow from the counts they are
    // derived from:
    // - An order count c of alphabet a <= K(n) = h + 1 at n stays below
    //   q^(2n), q = a + 3 <= h + 4. The septet numerators of n = 21 + 7k
    //   are sums of triple products of images B^j(ramp), j = k .. k + 4; B
    //   is q times the Green's function of the path with q - 1 inner
    //   points, so its largest eigenvalue is about q^3/pi^2, and the
    //   numerator is divided by q^(2k+6): c is about
    //   (q^3/pi^2)^(3k) / q^(2k), log c about n log q - (6n/7) log pi.
    //   Measured: log c / (n log q) <= 0.73 for every count up to n = 400.
    //   The exponent 2n is the margin on that.
    // - The Euler coefficient e_j = sum_k (-1)^k binom(n + 1, k) c_(j-k)
    //   is below 2^(n+1) max c.
    // - Q is the gamma vector of the palindromic expansion, inverted from
    //   the half coefficients by Q_(h-j) = sum_(i<=j) (-1)^(j-i)
    //   (d-2i)/(d-i-j) binom(d-i-j, j-i) e_i, d = n - 7, whose weights lie
    //   below 2^d: |Q_k| < (h + 1) 2^d 2^(n+1) max c.
    // So every integer has fewer than 2n bw(h+4) + d + (n+1) + bw(h+1) bits
    // (bw: bit width, bw(x) >= log2 x). Measured on the certificates of
    // n = 21 .. 800 that certmake makes from stagetally's counts: the widest
    // Q coefficient of each n takes at most 0.29 of this (0.09 at n = 21,
    // 0.27 at 600, 0.29 at 800).
    const std::uint64_t m = std::max<std::uint32_t>(n, 21);
    const std::uint64_t h = (m - 7) / 2;
    return 2 * m * std::bit_width(h + 4) + (m - 7) + (m + 1) + std::bit_width(h + 1);
}

std::size_t q_text_cap(std::uint32_t n) {
    // Every integer of an honest row has fewer than q_coefficient_bits(n)
    // bits, hence at most bits/3 + 1 decimal digits (log10 2 < 1/3), and
    // with its sign and comma at most that + 2 bytes. White space is allowed
    // as much again as the integers take, and 64 KiB besides.
    const std::uint64_t h = (std::max<std::uint64_t>(n, 21) - 7) / 2;
    const std::uint64_t integer_bytes = q_coefficient_bits(n) / 3 + 1 + 2;
    // Beyond 64 bits (n above about 2^29, far past any count file) there is
    // no cap left to set.
    const std::uint64_t most = std::numeric_limits<std::size_t>::max();
    if (h + 2 > (most - 65536) / 2 / integer_bytes)
        return static_cast<std::size_t>(most);
    return static_cast<std::size_t>(2 * (h + 2) * integer_bytes + 65536);
}

std::optional<std::string> single_member_text(const std::string& bytes, std::size_t max_bytes) {
    // The header: magic, deflate, and no flag but a file name (which gzip
    // writes); header CRCs, extra fields and comments go to the gz
    // interface, like anything that is not gzip at all.
    constexpr std::size_t header = 10, trailer = 8;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < header + trailer || bytes.size() > std::numeric_limits<std::uint32_t>::max() ||
        data[0] != 0x1f || data[1] != 0x8b || data[2] != 8 || (data[3] & ~0x08) != 0)
        return std::nullopt;
    // The trailer's length (modulo 2^32) sizes the text: a text longer than
    // it overflows the room and goes to the gz interface, which is where an
    // empty one goes too, since its CRC-32 is 0 whatever the stream holds.
    // Deflate expands at most 1032 times (258 bytes for a one-bit length
    // code and a one-bit distance code), so a larger length is not the
    // stream's and is not given room.
    std::uint32_t length;
    std::memcpy(&length, data + bytes.size() - 4, 4);
    if constexpr (std::endian::native == std::endian::big)
        length = __builtin_bswap32(length);
    if (length == 0 || length > max_bytes || length / 1032 > bytes.size())
        return std::nullopt;
    std::string text(length, '\0');
    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP; // the header read and the trailer's CRC-32 and length checked
    state.next_in = const_cast<unsigned char*>(data);
    state.avail_in = static_cast<std::uint32_t>(bytes.size());
    state.next_out = reinterpret_cast<unsigned char*>(text.data());
    state.avail_out = length;
    // Whole, with nothing after the member: a second member or trailing
    // bytes are the gz interface's to read or ignore.
    if (isal_inflate_stateless(&state) != ISAL_DECOMP_OK || state.avail_in != 0 ||
        state.total_out != length)
        return std::nullopt;
    return text;
}

namespace {

// All st_size bytes of fd from offset 0, or nothing if the file does not
// hold exactly that many now. pread leaves the offset where the gz
// interface starts, at 0.
std::optional<std::string> whole_file(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t r = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
        if (r <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(r);
    }
    char beyond;
    if (::pread(fd, &beyond, 1, static_cast<off_t>(size)) != 0)
        return std::nullopt;
    return bytes;
}

} // namespace

std::string certificate_text(const std::string& path, std::size_t max_bytes) {
    // Opened without waiting: a FIFO in the certificate's place would hold
    // a blocking open until some writer came. A FIFO or socket is no
    // certificate; anything else that opens is read under the cap (a device
    // that never ends stops there).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open Q coefficient file");
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot open Q coefficient file");
    }
    // A plain single-member file, as certmake writes, inflates whole with
    // ISA-L, 2.6 times as fast as zlib's inflate here. Every other file,
    // and one ISA-L will not decode, is read through the gz interface from
    // its start, which gives every outcome and message. A file longer than
    // the cap goes there too and is streamed under the cap, never held whole
    // (an honest file is shorter than its text but for a few bytes of
    // header and block framing).
    if (S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
        const std::optional<std::string> bytes =
            whole_file(fd, static_cast<std::size_t>(st.st_size));
        if (bytes) {
            std::optional<std::string> text = single_member_text(*bytes, max_bytes);
            if (text) {
                ::close(fd);
                return std::move(*text);
            }
        }
    }
    gzFile file = gzdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        throw std::bad_alloc();
    }
    std::string text;
    char buffer[32768];
    for (;;) {
        const int got = gzread(file, buffer, sizeof buffer);
        if (got < 0) {
            gzclose(file);
            throw std::runtime_error("Q gzip read failure");
        }
        if (got == 0)
            break;
        // Checked before appending, so the text never holds more than
        // max_bytes, whatever the file decompresses to (or a device that
        // never ends).
        if (static_cast<std::size_t>(got) > max_bytes - text.size()) {
            gzclose(file);
            throw std::runtime_error("Q text too large");
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (gzclose(file) != Z_OK)
        throw std::runtime_error("Q gzip close failure");
    return text;
}

namespace {

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skip_white(const std::string& text, std::size_t p) {
    while (p < text.size() && is_white(text[p]))
        ++p;
    return p;
}

// x = the value of `count` decimal digits (ASCII, already checked, the first
// nonzero unless it is the only one). mpn_set_str reads digit values, so the
// token needs no copy of its own as a C string, nor a second scan for white
// space as mpz_set_str would make.
void set_decimal(mpz_ptr x, const char* digits, std::size_t count,
                 std::vector<unsigned char>& values) {
    values.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<unsigned char>(digits[i] - '0');
    // Room for any number of `count` digits, plus the extra limb mpn_set_str
    // asks for: log2(10) < 3.33 bits a digit.
    const std::size_t limbs = count * 333 / 100 / GMP_NUMB_BITS + 2;
    mp_limb_t* out = mpz_limbs_write(x, static_cast<mp_size_t>(limbs));
    mp_size_t size = static_cast<mp_size_t>(mpn_set_str(out, values.data(), count, 10));
    while (size > 0 && out[size - 1] == 0)
        --size;
    mpz_limbs_finish(x, size);
}

} // namespace

std::vector<mpz_class> parse_q_row(const std::string& text, std::size_t max_digits) {
    std::size_t p = skip_white(text, 0);
    if (p == text.size() || text[p] != '[')
        throw std::runtime_error("Q array opening");
    ++p;
    std::vector<mpz_class> row;
    mpz_class beyond; // 10^max_digits, formed at the first token that needs it
    std::vector<unsigned char> digit_values;
    for (;;) {
        p = skip_white(text, p);
        if (p == text.size())
            throw std::runtime_error("Q integer syntax");
        const bool negative = text[p] == '-';
        const std::size_t digits = negative ? p + 1 : p;
        if (negative && digits == text.size())
            throw std::runtime_error("Q integer syntax");
        std::size_t end = digits;
        while (end < text.size() && is_digit(text[end]))
            ++end;
        if (end == digits)
            throw std::runtime_error("Q integer syntax");
        // Leading zeros do not count (one digit is kept for the value 0).
        std::size_t first = digits;
        while (first + 1 < end && text[first] == '0')
            ++first;
        mpz_class value;
        if (end - first > max_digits) {
            // Converting a token of millions of digits costs far more than an
            // honest row; its stand-in fails every check the token would fail.
            if (beyond == 0)
                mpz_ui_pow_ui(beyond.get_mpz_t(), 10, max_digits);
            value = beyond;
        } else {
            set_decimal(value.get_mpz_t(), text.data() + first, end - first, digit_values);
        }
        if (negative)
            value = -value;
        row.push_back(std::move(value));
        p = skip_white(text, end);
        if (p == text.size())
            throw std::runtime_error("Q truncated array");
        if (text[p] == ']')
            break;
        if (text[p] != ',')
            throw std::runtime_error("Q comma");
        ++p;
    }
    if (skip_white(text, p + 1) != text.size())
        throw std::runtime_error("Q row identity");
    return row;
}

void check_q_row(const std::vector<mpz_class>& row, std::uint32_t n, std::uint32_t h) {
    if (row[0] != n)
        throw std::runtime_error("Q row identity");
    if (row.size() != std::size_t{h} + 2 || row.back() != 1 || sgn(row[1]) <= 0)
        throw std::runtime_error("Q degree or endpoint");
    // The expansion copies every Q_k into the entries of all later passes:
    // one coefficient as long as the text cap allows (millions of digits at
    // n = 600) made each of the h + 1 entries that long, memory and time
    // growing as n^3. Within the bound, each entry of every R_j and of P is
    // a sum of Q_k times a binomial coefficient of degree at most 2k + e,
    // and sum_k 2^(2k + e) < 2^(d + 1), so it has at most bits + d + 1
    // bits: at n = 600, 12 597 against 3 387 for the honest Euler
    // coefficients, and so a small multiple of an honest row's memory and
    // time.
    const std::uint64_t bits = q_coefficient_bits(n);
    for (std::size_t k = 1; k + 1 < row.size(); ++k)
        if (mpz_sizeinbase(row[k].get_mpz_t(), 2) > bits)
            throw std::runtime_error("Q coefficient too large");
}

std::uint64_t q_coefficient_digits(std::uint32_t n) {
    // A token of D significant digits is at least 10^(D-1); for D - 1 >
    // bits/3 that exceeds 2^bits, since log10 2 < 1/3.
    return q_coefficient_bits(n) / 3 + 1;
}

std::vector<mpz_class> half_coefficients(const std::string& text, std::uint32_t n,
                                         std::uint32_t degree) {
    const std::vector<mpz_class> row =
        parse_q_row(text, static_cast<std::size_t>(q_coefficient_digits(n)));
    check_q_row(row, n, degree / 2);
    return expand_q_half(row, degree);
}

std::vector<mpz_class> inverse_q_half(const std::string& directory, std::uint32_t n,
                                      std::uint32_t degree) {
    return half_coefficients(certificate_text(certificate_path(directory, n), q_text_cap(n)), n,
                             degree);
}

} // namespace certaudit

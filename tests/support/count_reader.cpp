/*
 * Translates between count file bytes and values in both directions. Reading goes from
 * parse_count_file through parse_count_bytes, which walks the records after the header; the
 * builders assemble the same layout piece by piece. Header words and record fields are
 * little-endian, while magnitudes are big-endian.
 */
#include "support/count_reader.hpp"

#include "support/process.hpp"

#include <stdexcept>

namespace {
// Going from the highest byte down makes the first byte the lowest: 15 00 00 00 in hex reads as
// 21. The unsigned cast keeps bytes above 7F from being sign-extended.
std::uint32_t get32(const std::string& b, std::size_t p) {
    if (p + 4 > b.size())
        throw std::runtime_error("count word past end");
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[p + static_cast<std::size_t>(i)]);
    return v;
}
} // namespace

ParsedCountFile parse_count_bytes(const std::string& b) {
    if (b.size() < 24)
        throw std::runtime_error("short header");
    ParsedCountFile f;
    f.magic = b.substr(0, 8);
    f.version = get32(b, 8);
    f.limit = get32(b, 12);
    f.start = get32(b, 16);
    f.alphabet = get32(b, 20);
    std::size_t p = 24;
    while (p < b.size()) {
        std::uint32_t n = get32(b, p);
        std::uint32_t len = get32(b, p + 4);
        p += 8;
        // Refusing length zero and overruns here is what makes reading b[p] below valid.
        if (len == 0 || p + len > b.size())
            throw std::runtime_error("bad record length");
        if (b[p] == 0)
            throw std::runtime_error("leading zero byte");
        mpz_class v = 0;
        for (std::uint32_t i = 0; i < len; ++i) {
            v <<= 8;
            v += static_cast<unsigned char>(b[p + i]);
        }
        f.records.emplace_back(n, v);
        p += len;
    }
    return f;
}

ParsedCountFile parse_count_file(const std::string& path) {
    bool exists = false;
    std::string b = read_bytes(path, &exists);
    if (!exists)
        throw std::runtime_error("missing count file " + path);
    return parse_count_bytes(b);
}

std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string count_header(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet,
                         std::uint32_t version, const std::string& magic) {
    return magic + le32(version) + le32(limit) + le32(start) + le32(alphabet);
}

// The sign is dropped, and 300 becomes the bytes 01 2C. Zero gives an empty string, so
// count_record for zero makes a record that parse_count_bytes rejects.
std::string big_endian_magnitude(const mpz_class& v) {
    std::string s;
    mpz_class x = abs(v);
    while (x > 0) {
        mpz_class byte = x % 256;
        s.insert(s.begin(), static_cast<char>(byte.get_ui()));
        x /= 256;
    }
    return s;
}

std::string count_record(std::uint32_t n, const mpz_class& v) {
    std::string m = big_endian_magnitude(v);
    return le32(n) + le32(static_cast<std::uint32_t>(m.size())) + m;
}

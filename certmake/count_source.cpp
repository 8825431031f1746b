/*
 * Locates one alphabet's order counts in its binary count file without loading them. locate_counts
 * checks the header, then steps from record to record by the lengths stored there, noting where
 * each wanted magnitude starts. Because a record's position is known only from those before it,
 * the walk begins at the file's first record even when first_n is much later.
 */
#include "certmake/count_source.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace certmake {

std::uint32_t slots(std::uint32_t n) {
    return (n - 7) / 2 + 1;
}

std::string count_path(const std::string& dir, std::uint32_t alphabet) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04u", alphabet);
    return dir + "/alphabet_" + digits + ".bin";
}

namespace {
bool read_word(std::istream& in, std::uint32_t& value) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4))
        return false;
    // Little-endian; the top byte is widened to unsigned first, since shifting a byte of 128 or
    // more by 24 would overflow a signed int.
    value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
}
} // namespace

std::vector<std::pair<std::uint64_t, std::uint32_t>> locate_counts(const std::string& path,
                                                                   std::uint32_t alphabet,
                                                                   std::uint32_t first_n,
                                                                   std::uint32_t last_n) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open count file: " + path);
    const auto malformed = [&] { return std::runtime_error("malformed count file: " + path); };
    char magic[8];
    std::uint32_t version = 0, limit = 0, start = 0, file_alphabet = 0;
    if (!in.read(magic, 8) || std::string(magic, 8) != "TQ8COUNT" || !read_word(in, version) ||
        !read_word(in, limit) || !read_word(in, start) || !read_word(in, file_alphabet))
        throw malformed();
    if (version != 1 || file_alphabet != alphabet || start > first_n || limit < last_n)
        throw malformed();
    // The smallest n whose slots(n) reaches this alphabet: alphabet 8 gives 21, and slots(21) = 14
    // / 2 + 1 = 8. Alphabet 1 starts at 1 instead of 7.
    const std::uint64_t floor_n = alphabet == 1 ? 1 : 2ull * alphabet + 5;
    const std::uint64_t first_record = std::max<std::uint64_t>(start, floor_n);

    std::vector<std::pair<std::uint64_t, std::uint32_t>> where(
        static_cast<std::size_t>(last_n) - first_n + 1, {0, 0});
    // The header is 8 magic bytes and four 4-byte words.
    std::uint64_t position = 24;
    // Records are consecutive from the effective start; walk their headers
    // up to last_n, skipping the magnitudes.
    for (std::uint64_t n = first_record; n <= last_n; ++n) {
        std::uint32_t rn = 0, length = 0;
        if (!read_word(in, rn) || !read_word(in, length) || rn != n || length == 0)
            throw malformed();
        position += 8;
        if (n >= first_n)
            where[n - first_n] = {position, length};
        position += length;
        if (!in.seekg(static_cast<std::streamoff>(position)))
            throw malformed();
    }
    return where;
}

} // namespace certmake

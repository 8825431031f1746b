/*
 * Turns one fuzz input into count files held in memory, has certaudit index them for a range of n,
 * and judges the outcome. The first byte fixes the range and whether the remaining bytes are split
 * into files or replace one file of a well-formed directory. A rejection in the reader's own words
 * ends the check quietly, while another standard exception becomes a Finding. An accepted index is
 * compared entry by entry with the same bytes the reader was given.
 */
#include "count_index_check.hpp"

#include "certaudit/count_index.hpp"
#include "finding.hpp"
#include "reference/alphabets.hpp"

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzzcheck {

namespace {

using certaudit::Bytes;

// The directory a missing file is named in, as the program would name it.
const std::string fuzz_directory = "fuzz";

// The well-formed directory of the one-file layout.
constexpr std::uint32_t good_start = 21, good_limit = 36,
                        good_alphabets = reference::slot_count(good_limit);

void append_word(Bytes& bytes, std::uint32_t v) {
    // Least significant byte first, the order le_word reads back: 36 becomes 24 00 00 00 in hex.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The 8-byte tag and four words make a 24-byte header, so the first magnitude sits at offset 32,
// behind its n and length words. For a = 1, n = 21 the count is 321, stored as 01 41. With a from
// 1 to 15 the counts lie between 300 and 4536, so two bytes suffice and the first is nonzero, as
// check_index demands.
Bytes good_file(std::uint32_t a) {
    Bytes bytes = {'T', 'Q', '8', 'C', 'O', 'U', 'N', 'T'};
    append_word(bytes, 1);
    append_word(bytes, good_limit);
    append_word(bytes, good_start);
    append_word(bytes, a);
    const std::uint32_t from = reference::effective_start(good_start, a);
    for (std::uint32_t n = from; n <= good_limit; ++n) {
        const std::uint32_t value = 300 * a + n; // two bytes, big-endian
        append_word(bytes, n);
        append_word(bytes, 2);
        bytes.push_back(static_cast<unsigned char>(value >> 8));
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

// Built on the first call and then shared by later inputs, so a caller must copy it before
// changing a file.
const std::vector<Bytes>& good_directory() {
    static const std::vector<Bytes> files = [] {
        std::vector<Bytes> f;
        for (std::uint32_t a = 1; a <= good_alphabets; ++a)
            f.push_back(good_file(a));
        return f;
    }();
    return files;
}

bool is_reader_message(const std::string& m) {
    static const std::array<const char*, 8> messages = {
        "short count file",           "bad count header",
        "inconsistent count domains", "truncated count word",
        "noncanonical count record",  "unexpected alphabet in numerator domain",
        "count trailing bytes",       "missing numerator count",
    };
    // Searching backwards from position 0 can match only at the start, so the message passes
    // whatever alphabet number follows.
    if (m.rfind("cannot open count file: " + fuzz_directory + "/alphabet_", 0) == 0)
        return true;
    return std::find(messages.begin(), messages.end(), m) != messages.end();
}

// Needs p + 3 to lie inside b. Each byte is widened before its shift, because 0x80 or more shifted
// by 24 does not fit a signed int.
std::uint32_t le_word(const Bytes& b, std::uint64_t p) {
    return std::uint32_t{b[p]} | std::uint32_t{b[p + 1]} << 8 | std::uint32_t{b[p + 2]} << 16 |
           std::uint32_t{b[p + 3]} << 24;
}

// Every entry of an accepted index points at the magnitude of the record of
// its (alphabet, n): inside the file, behind the words n and length, with a
// nonzero first byte.
void check_index(const certaudit::CountIndex& index, const std::vector<Bytes>& files,
                 std::uint32_t first_n, std::uint32_t last_n) {
    if (index.size() != std::size_t{last_n - first_n + 1} ||
        certaudit::located_counts(index) != certaudit::located_counts(first_n, last_n))
        throw Finding("index of the wrong size");
    for (std::uint32_t n = first_n; n <= last_n; ++n) {
        const auto& row = index[n - first_n];
        if (row.size() != reference::slot_count(n))
            throw Finding("row of n=" + std::to_string(n) + " of the wrong length");
        for (std::uint32_t a = 1; a <= row.size(); ++a) {
            const certaudit::Location loc = row[a - 1];
            const Bytes& file = files.at(a - 1);
            const std::string where = " for a=" + std::to_string(a) + " n=" + std::to_string(n);
            // Has to precede the reads below: an offset of at least 32 keeps offset - 8 from
            // wrapping or falling in the header, and the end bound keeps both words and the first
            // magnitude byte inside the file.
            if (loc.length == 0 || loc.offset < 32 || loc.offset + loc.length > file.size())
                throw Finding("location outside the file" + where);
            if (le_word(file, loc.offset - 8) != n || le_word(file, loc.offset - 4) != loc.length ||
                file[loc.offset] == 0)
                throw Finding("location not at the record's magnitude" + where);
        }
    }
}

} // namespace

void check_count_index_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return;
    // For 0x4A the low three bits give first_n = 23 and the next three last_n = 24. The range ends
    // at 35 at the latest, within the good directory's limit of 36.
    const std::uint32_t first_n = 21 + (data[0] & 7u);
    const std::uint32_t last_n = first_n + ((data[0] >> 3) & 7u);
    std::vector<Bytes> files;
    if (data[0] & 0x40) {
        if (size < 2)
            return;
        files = good_directory();
        files[data[1] % good_alphabets] = Bytes(data + 2, data + size);
    } else {
        const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
        std::size_t from = 0;
        for (;;) {
            // At the last piece at is npos, and substr cuts the oversized length to what remains.
            // No separator gives one file, and a trailing one adds an empty file.
            const std::size_t at = rest.find(count_file_separator, from);
            const std::string_view piece = rest.substr(from, at - from);
            files.emplace_back(piece.begin(), piece.end());
            if (at == std::string_view::npos)
                break;
            from = at + count_file_separator.size();
        }
    }
    // As the directory gives them: a missing file cannot be opened.
    const certaudit::CountFileSource file_source = [&files](std::uint32_t a) {
        if (a > files.size())
            throw std::runtime_error("cannot open count file: " +
                                     certaudit::filename(fuzz_directory, a));
        return certaudit::access_to_bytes(files[a - 1]);
    };
    certaudit::CountIndex index;
    try {
        index = certaudit::index_count_files(file_source, first_n, last_n);
    } catch (const std::runtime_error& e) {
        if (!is_reader_message(e.what()))
            throw Finding("index building failed with \"" + std::string(e.what()) + "\"");
        return;
    } catch (const std::exception& e) {
        throw Finding("index building threw \"" + std::string(e.what()) + "\"");
    }
    // Stays outside the try: a Finding is a std::exception, so the handler above would catch it
    // and wrap it as an index building failure.
    check_index(index, files, first_n, last_n);
}

} // namespace fuzzcheck

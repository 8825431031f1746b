/*
 * Builds count files in memory from headers and two-byte records, and pairs damaged variants with
 * the error text each must raise. A directory is first filled with well-formed files, then one of
 * them is removed or overwritten, so the chosen defect is the only difference from a good
 * directory. The table rows reuse the same builders, which keeps the bytes around each defect
 * valid.
 */
#include "count_file_defects.hpp"

#include "certaudit/count_index.hpp"
#include "reference/alphabets.hpp"
#include "support/count_reader.hpp"
#include "support/process.hpp"

#include <cstdio>
#include <filesystem>

using certaudit::filename;

// Two bytes hold for the values used here: alphabet 1 at n = 21 gives 321 and alphabet 9 at n = 23
// gives 2723. Values stay distinct because the n in use span far less than 300.
mpz_class value_of(std::uint32_t a, std::uint32_t n) {
    return 300 * a + n;
}

// Gives an empty string when from is above to. The bound is inclusive, so to must stay below the
// largest 32-bit value or n would wrap and the loop never end.
std::string records(std::uint32_t a, std::uint32_t from, std::uint32_t to) {
    std::string bytes;
    for (std::uint32_t n = from; n <= to; ++n)
        bytes += count_record(n, value_of(a, n));
    return bytes;
}

std::string good_file(std::uint32_t a, std::uint32_t limit, std::uint32_t start) {
    // The header carries start as given, while the records begin at the alphabet's own effective
    // start.
    return count_header(limit, start, a) + records(a, reference::effective_start(start, a), limit);
}

void write_good_directory(const std::string& dir) {
    std::filesystem::create_directories(dir);
    for (std::uint32_t a = 1; a <= 9; ++a)
        write_bytes(filename(dir, a), good_file(a));
}

// k must not exceed the size of s. A record here is 4 + 4 + 2 bytes, so cutting 4 from a good file
// leaves half of the last length word, and cutting 1 leaves a magnitude one byte short.
std::string without_tail(std::string s, std::size_t k) {
    return s.substr(0, s.size() - k);
}

// Each file breaks exactly one rule of the count file layout or of the
// common domain; the message is the one the rule's check raises.
const std::vector<DefectCase>& count_file_defects() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // Byte strings containing zero bytes are given an explicit length, since a plain literal would
    // end at the first zero.
    static const std::vector<DefectCase> cases = {
        {"missing_alphabet_1", 1, true, "", 21, 23, "cannot open count file: {path}"},
        {"missing_alphabet_3", 3, true, "", 21, 23, "cannot open count file: {path}"},
        {"empty_file", 3, false, "", 21, 23, "short count file"},
        {"file_of_23_bytes", 3, false, good_file(3).substr(0, 23), 21, 23, "short count file"},
        {"wrong_magic", 3, false, count_header(23, 21, 3, 1, "TQ8COUNX") + records(3, 21, 23), 21,
         23, "bad count header"},
        {"version_2", 3, false, count_header(23, 21, 3, 2) + records(3, 21, 23), 21, 23,
         "bad count header"},
        {"copied_under_another_name", 3, false, good_file(4), 21, 23, "bad count header"},
        {"alphabet_1_start_above_first_n", 1, false, good_file(1, 23, 22), 21, 23,
         "inconsistent count domains"},
        {"alphabet_1_limit_below_last_n", 1, false, good_file(1, 22, 21), 21, 23,
         "inconsistent count domains"},
        {"later_file_larger_limit", 5, false, good_file(5, 24, 21), 21, 23,
         "inconsistent count domains"},
        {"later_file_other_start", 5, false, good_file(5, 23, 20), 21, 23,
         "inconsistent count domains"},
        {"header_only", 2, false, count_header(23, 21, 2), 21, 23, "truncated count word"},
        {"length_word_cut", 2, false, without_tail(good_file(2), 2 + 2), 21, 23,
         "truncated count word"},
        {"magnitude_past_end", 2, false, without_tail(good_file(2), 1), 21, 23,
         "noncanonical count record"},
        {"skipped_n", 2, false, count_header(23, 21, 2) + records(2, 21, 21) + records(2, 23, 23),
         21, 23, "noncanonical count record"},
        {"repeated_n", 2, false, count_header(23, 21, 2) + records(2, 21, 21) + records(2, 21, 23),
         21, 23, "noncanonical count record"},
        {"zero_length", 2, false,
         count_header(23, 21, 2) + records(2, 21, 21) + le32(22) + le32(0) + records(2, 23, 23), 21,
         23, "noncanonical count record"},
        {"leading_zero_byte", 2, false,
         count_header(23, 21, 2) + records(2, 21, 21) + le32(22) + le32(3) +
             std::string("\0\x02\x6a", 3) + records(2, 23, 23),
         21, 23, "noncanonical count record"},
        {"extra_byte", 2, false, good_file(2) + std::string(1, '\0'), 21, 23,
         "count trailing bytes"},
        {"extra_record_after_limit", 2, false, good_file(2) + records(2, 24, 24), 21, 23,
         "count trailing bytes"},
        {"defect_below_first_n", 2, false,
         count_header(23, 21, 2) + le32(21) + le32(0) + records(2, 22, 23), 22, 23,
         "noncanonical count record"},
        {"defect_above_last_n", 2, false,
         count_header(23, 21, 2) + records(2, 21, 22) + le32(23) + le32(2) +
             std::string("\0\x05", 2),
         21, 22, "noncanonical count record"},
    };
    return cases;
}

void PrintTo(const DefectCase& c, std::ostream* os) {
    *os << c.name;
}

std::string write_defect_directory(const DefectCase& c, const std::string& dir) {
    // The good files must come first, or they would overwrite the damage.
    write_good_directory(dir);
    const std::string path = filename(dir, c.alphabet);
    if (c.remove)
        std::remove(path.c_str());
    else
        write_bytes(path, c.bytes);
    std::string expected = c.message;
    // Messages without the placeholder are returned unchanged; 6 is the length of "{path}".
    if (const auto at = expected.find("{path}"); at != std::string::npos)
        expected.replace(at, 6, path);
    return expected;
}

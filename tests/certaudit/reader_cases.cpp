#include "reader_cases.hpp"

#include "certificate_fixture.hpp"

#include "certaudit/certificate.hpp"
#include "certaudit/count_index.hpp"
#include "reference/alphabets.hpp"
#include "support/count_reader.hpp"
#include "support/process.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>

using certaudit::filename;

mpz_class value_of(std::uint32_t a, std::uint32_t n) {
    return 300 * a + n;
}

std::string records(std::uint32_t a, std::uint32_t from, std::uint32_t to) {
    std::string bytes;
    for (std::uint32_t n = from; n <= to; ++n)
        bytes += count_record(n, value_of(a, n));
    return bytes;
}

std::string good_file(std::uint32_t a, std::uint32_t limit, std::uint32_t start) {
    return count_header(limit, start, a) + records(a, reference::effective_start(start, a), limit);
}

void write_good_directory(const std::string& dir) {
    std::filesystem::create_directories(dir);
    for (std::uint32_t a = 1; a <= good_alphabets; ++a)
        write_bytes(filename(dir, a), good_file(a));
}

std::string without_tail(std::string s, std::size_t k) {
    return s.substr(0, s.size() - k);
}

const std::vector<CountFileCase>& count_file_cases() {
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    static const std::vector<CountFileCase> cases = {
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
        // Records for n = 2^32 - 2 and 2^32 - 1, the largest limit: a domain
        // that begins far above first_n.
        {"largest_limit", 1, false,
         count_header(top, top - 1, 1) + count_record(top - 1, 5) + count_record(top, 7), 21, 21,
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
        // A length word of 2^32 - 1 in a file of 36 bytes: the magnitude
        // would run far past the end.
        {"huge_length_word", 2, false,
         count_header(23, 21, 2) + le32(21) + le32(0xffffffffu) + std::string(4, '\x01'), 21, 23,
         "noncanonical count record"},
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

const CountFileCase& count_file_case(const std::string& name) {
    for (const CountFileCase& c : count_file_cases())
        if (name == c.name)
            return c;
    throw std::out_of_range("no count file case " + name);
}

void PrintTo(const CountFileCase& c, std::ostream* os) {
    *os << c.name;
}

std::string write_count_file_case(const CountFileCase& c, const std::string& dir) {
    write_good_directory(dir);
    const std::string path = filename(dir, c.alphabet);
    if (c.remove)
        std::remove(path.c_str());
    else
        write_bytes(path, c.bytes);
    std::string expected = c.message;
    if (const auto at = expected.find("{path}"); at != std::string::npos)
        expected.replace(at, 6, path);
    return expected;
}

namespace {

struct TextCase {
    const char* name;
    std::string text;
    CertificateOutcome outcome;
};

struct WorkedCase {
    const char* name;
    std::uint32_t n, degree;
    std::string text;
    Half half;
};

struct CompressedCase {
    const char* name;
    std::uint32_t n, degree;
    std::string bytes;
    CertificateOutcome outcome;
};

// A compressed text longer than one read of the reader's buffer once
// decompressed, to be damaged.
std::string long_compressed_row() {
    std::string text = "[11";
    for (int k = 0; k < 2000; ++k)
        text += ", 0";
    return gzip_bytes(text + ", 2, 3, 1]");
}

std::vector<CertificateCase> all_certificate_cases() {
    using Failure = std::string;
    // Worked expansion of degree 14: P = sum_k Q_k (1 + x)^(2k) x^(7 - k)
    // with Q = (1, 0, ..., 0, 1) is x^7 + (1 + x)^14, whose lower half is
    // binom(14, i) plus 1 at i = 7.
    const std::string row21 = "[21, 1, 0, 0, 0, 0, 0, 0, 1]";
    const Half half21 = {1, 14, 91, 364, 1001, 2002, 3003, 3433};

    // Texts for n = 11, degree 4 (h = 2). The accepted rows expand by hand:
    // Q = (2, 3, 1) gives 1 + 7x + 14x^2 + ..., Q = (2, -3, 1) gives
    // 1 + x + 2x^2 + ..., Q = (2, 0, 1) gives 1 + 4x + 8x^2 + ...
    const TextCase texts[] = {
        {"plain", "[11, 2, 3, 1]", Half{1, 7, 14}},
        {"white_space_around", " \t[11, 2, 3, 1]\r\n", Half{1, 7, 14}},
        {"white_space_everywhere", "\n[ 11 ,\t2,\r\n3 , 1 ]\n", Half{1, 7, 14}},
        {"leading_zero", "[011, 2, 3, 1]", Half{1, 7, 14}},
        {"negative_coefficient", "[11, 2, -3, 1]", Half{1, 1, 2}},
        {"minus_zero", "[11, 2, -0, 1]", Half{1, 4, 8}},
        {"text_after_array", "[11, 2, 3, 1] x", Failure("Q row identity")},
        {"second_array", "[11, 2, 3, 1] [1]", Failure("Q row identity")},
        {"wrong_n", "[12, 2, 3, 1]", Failure("Q row identity")},
        {"wrong_n_and_length", "[12, 2, 3]", Failure("Q row identity")},
        {"too_short", "[11, 2, 3]", Failure("Q degree or endpoint")},
        {"too_long", "[11, 2, 3, 1, 1]", Failure("Q degree or endpoint")},
        {"endpoint_2", "[11, 2, 3, 2]", Failure("Q degree or endpoint")},
        {"q0_zero", "[11, 0, 3, 1]", Failure("Q degree or endpoint")},
        {"q0_negative", "[11, -5, 1, 1]", Failure("Q degree or endpoint")},
        {"plus_sign", "[11, +2, 3, 1]", Failure("Q integer syntax")},
        {"empty_element", "[11, 2, , 1]", Failure("Q integer syntax")},
        {"trailing_comma", "[11, 2, 3, 1,]", Failure("Q integer syntax")},
        {"empty_array", "[]", Failure("Q integer syntax")},
        {"nested_array", "[[11, 2, 3, 1]]", Failure("Q integer syntax")},
        {"second_minus", "[11, --2, 3, 1]", Failure("Q integer syntax")},
        {"quoted_integer", "[11, \"2\", 3, 1]", Failure("Q integer syntax")},
        {"minus_alone", "[11, -, 3, 1]", Failure("Q integer syntax")},
        {"ends_after_minus", "[11, 2, 3, -", Failure("Q integer syntax")},
        {"ends_after_comma", "[11, 2, 3, ", Failure("Q integer syntax")},
        {"decimal_point", "[11, 2.5, 3, 1]", Failure("Q comma")},
        {"exponent", "[11, 2e1, 3, 1]", Failure("Q comma")},
        {"no_commas", "[11 2 3 1]", Failure("Q comma")},
        {"ends_after_integer", "[11, 2, 3, 1", Failure("Q truncated array")},
        {"ends_after_integer_and_space", "[11, 2, 3, 1 ", Failure("Q truncated array")},
        {"empty_text", "", Failure("Q array opening")},
        {"white_space_only", " \t\r\n", Failure("Q array opening")},
        {"object", "{\"q\": [11, 2, 3, 1]}", Failure("Q array opening")},
        {"bare_integer", "11", Failure("Q array opening")},
    };

    // The Q coefficients of n = 11 are bounded as those of n = 21: 208 bits
    // (worked in certificate_test.cpp), so at most 2^208 - 1 in magnitude.
    // Q = (2, c, 1) expands to 1 + (4 + c)x + (8 + 2c)x^2 + ..., worked by
    // hand from (2, 3, 1). A token of more than 70 significant digits is
    // past the bound whatever its digits, and is refused without being
    // converted; the checks before the bound still see it as the text does.
    const mpz_class at_bound = (mpz_class(1) << 208) - 1;
    const std::string past_bound = mpz_class(mpz_class(1) << 208).get_str();
    const std::string digits_71 = "1" + std::string(70, '0');
    const TextCase bounded[] = {
        {"q_at_bound", "[11, 2, " + at_bound.get_str() + ", 1]",
         Half{1, 4 + at_bound, 8 + 2 * at_bound}},
        {"q_negative_at_bound", "[11, 2, -" + at_bound.get_str() + ", 1]",
         Half{1, 4 - at_bound, 8 - 2 * at_bound}},
        {"q_past_bound", "[11, 2, " + past_bound + ", 1]", Failure("Q coefficient too large")},
        {"q_negative_past_bound", "[11, 2, -" + past_bound + ", 1]",
         Failure("Q coefficient too large")},
        {"q0_past_bound", "[11, " + past_bound + ", 3, 1]", Failure("Q coefficient too large")},
        {"q_of_71_digits", "[11, 2, " + digits_71 + ", 1]", Failure("Q coefficient too large")},
        {"leading_zeros_not_counted", "[11, 2, " + std::string(1000, '0') + "3, 1]",
         Half{1, 7, 14}},
        {"long_identity", "[" + digits_71 + "11, 2, 3, 1]", Failure("Q row identity")},
        {"long_endpoint", "[11, 2, 3, " + digits_71 + "]", Failure("Q degree or endpoint")},
        {"long_negative_q0", "[11, -" + digits_71 + ", 3, 1]", Failure("Q degree or endpoint")},
        {"long_then_no_comma", "[11, 2, " + digits_71 + " 3, 1]", Failure("Q comma")},
        {"too_long_and_past_bound", "[11, 2, " + past_bound + ", 3, 1]",
         Failure("Q degree or endpoint")},
    };

    // Worked expansions of other sizes: (2, 3, 1) at degree 5 is the
    // degree-4 polynomial times (1 + x); (1 + x)^2 + 3x = 1 + 5x + x^2 for
    // Q = (3, 1); the constant 1 for h = 0.
    const WorkedCase worked[] = {
        {"worked_12", 12, 5, "[12, 2, 3, 1]", {1, 8, 21}},
        {"worked_9", 9, 2, "[9, 3, 1]", {1, 5}},
        {"worked_7", 7, 0, "[7, 1]", {1}},
        {"worked_8", 8, 1, "[8, 1]", {1}},
        {"worked_21", 21, 14, row21, half21},
    };

    // Compressed files damaged as a disk or a transfer might: zlib reports a
    // wrong CRC-32 or a deflate block of the reserved type 3 from gzread,
    // and a stream cut short (its end, or its trailer of CRC and size,
    // missing) when the file is closed, after handing over what it could
    // decompress. Then texts just inside and just past the cap of n = 21
    // (the cap the fuzz check reads with): white space before the worked row.
    const std::string long_row = long_compressed_row();
    std::string bad_crc = long_row;
    bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x55);
    const std::size_t cap21 = certaudit::q_text_cap(21);
    const CompressedCase compressed[] = {
        {"bad_crc", 11, 4, bad_crc, Failure("Q gzip read failure")},
        {"reserved_block", 11, 4, std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07\0\0\0", 14),
         Failure("Q gzip read failure")},
        {"cut_in_half", 11, 4, long_row.substr(0, long_row.size() / 2),
         Failure("Q gzip close failure")},
        {"cut_header", 11, 4, long_row.substr(0, 6), Failure("Q gzip close failure")},
        {"no_trailer", 11, 4, long_row.substr(0, long_row.size() - 8),
         Failure("Q gzip close failure")},
        {"at_cap", 21, 14, gzip_bytes(std::string(cap21 - row21.size(), ' ') + row21), half21},
        {"past_cap", 21, 14, gzip_bytes(std::string(cap21 - row21.size() + 1, ' ') + row21),
         Failure("Q text too large")},
    };

    std::vector<CertificateCase> cases;
    const auto add_text = [&cases](const std::string& name, std::uint32_t n, std::uint32_t degree,
                                   const std::string& text, const CertificateOutcome& outcome) {
        cases.push_back({"text_" + name, n, degree, text, outcome});
        cases.push_back({"text_" + name + "_gz", n, degree, gzip_bytes(text), outcome});
    };
    for (const TextCase& c : texts)
        add_text(c.name, 11, 4, c.text, c.outcome);
    for (const TextCase& c : bounded)
        add_text(c.name, 11, 4, c.text, c.outcome);
    for (const WorkedCase& c : worked)
        add_text(c.name, c.n, c.degree, c.text, c.half);
    // Parses, keeping its integers in order (-0 as 0, 007 as 7), but is too
    // short for n = 21.
    add_text("big_integers", 21, 14, "[21, -0, 007, -12345678901234567890123]",
             Failure("Q degree or endpoint"));
    for (const CompressedCase& c : compressed)
        cases.push_back({std::string("gz_") + c.name, c.n, c.degree, c.bytes, c.outcome});
    return cases;
}

} // namespace

const std::vector<CertificateCase>& certificate_cases() {
    static const std::vector<CertificateCase> cases = all_certificate_cases();
    return cases;
}

void PrintTo(const CertificateCase& c, std::ostream* os) {
    *os << c.name;
}

// The certificate reader: file naming, the gz read, the accepted text with
// its messages, the row checks and the palindromic expansion.
#include "certaudit/certificate.hpp"

#include "certificate_fixture.hpp"
#include "reference/palindromic.hpp"
#include "support/failure.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <variant>

using namespace certaudit;

namespace {

using Half = std::vector<mpz_class>;

// The outcome of a call: its half coefficients, or its failure message.
std::variant<Half, std::string> outcome_of(const std::string& dir, std::uint32_t n,
                                           std::uint32_t degree) {
    try {
        return inverse_q_half(dir, n, degree);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::string describe(const std::variant<Half, std::string>& o) {
    if (const auto* message = std::get_if<std::string>(&o))
        return "failure \"" + *message + "\"";
    std::string s = "(";
    for (const auto& x : std::get<Half>(o))
        s += x.get_str() + ",";
    return s + ")";
}

struct TextCase {
    const char* name;
    std::string text;
    std::variant<Half, std::string> outcome;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

// Certificate texts for n = 11, degree 4 (h = 2) and their outcomes. The
// accepted rows expand by hand: Q = (2, 3, 1) gives 1 + 7x + 14x^2 + ...,
// Q = (2, -3, 1) gives 1 + x + 2x^2 + ...
const TextCase text_cases[] = {
    {"plain", "[11, 2, 3, 1]", Half{1, 7, 14}},
    {"white_space_around", " \t[11, 2, 3, 1]\r\n", Half{1, 7, 14}},
    {"white_space_everywhere", "\n[ 11 ,\t2,\r\n3 , 1 ]\n", Half{1, 7, 14}},
    {"leading_zero", "[011, 2, 3, 1]", Half{1, 7, 14}},
    {"negative_coefficient", "[11, 2, -3, 1]", Half{1, 1, 2}},
    {"minus_zero", "[11, 2, -0, 1]", Half{1, 4, 8}},
    {"text_after_array", "[11, 2, 3, 1] x", std::string("Q row identity")},
    {"second_array", "[11, 2, 3, 1] [1]", std::string("Q row identity")},
    {"wrong_n", "[12, 2, 3, 1]", std::string("Q row identity")},
    {"wrong_n_and_length", "[12, 2, 3]", std::string("Q row identity")},
    {"too_short", "[11, 2, 3]", std::string("Q degree or endpoint")},
    {"too_long", "[11, 2, 3, 1, 1]", std::string("Q degree or endpoint")},
    {"endpoint_2", "[11, 2, 3, 2]", std::string("Q degree or endpoint")},
    {"q0_zero", "[11, 0, 3, 1]", std::string("Q degree or endpoint")},
    {"q0_negative", "[11, -5, 1, 1]", std::string("Q degree or endpoint")},
    {"plus_sign", "[11, +2, 3, 1]", std::string("Q integer syntax")},
    {"empty_element", "[11, 2, , 1]", std::string("Q integer syntax")},
    {"trailing_comma", "[11, 2, 3, 1,]", std::string("Q integer syntax")},
    {"empty_array", "[]", std::string("Q integer syntax")},
    {"nested_array", "[[11, 2, 3, 1]]", std::string("Q integer syntax")},
    {"second_minus", "[11, --2, 3, 1]", std::string("Q integer syntax")},
    {"quoted_integer", "[11, \"2\", 3, 1]", std::string("Q integer syntax")},
    {"minus_alone", "[11, -, 3, 1]", std::string("Q integer syntax")},
    {"ends_after_minus", "[11, 2, 3, -", std::string("Q integer syntax")},
    {"ends_after_comma", "[11, 2, 3, ", std::string("Q integer syntax")},
    {"decimal_point", "[11, 2.5, 3, 1]", std::string("Q comma")},
    {"exponent", "[11, 2e1, 3, 1]", std::string("Q comma")},
    {"no_commas", "[11 2 3 1]", std::string("Q comma")},
    {"ends_after_integer", "[11, 2, 3, 1", std::string("Q truncated array")},
    {"ends_after_integer_and_space", "[11, 2, 3, 1 ", std::string("Q truncated array")},
    {"empty_text", "", std::string("Q array opening")},
    {"white_space_only", " \t\r\n", std::string("Q array opening")},
    {"object", "{\"q\": [11, 2, 3, 1]}", std::string("Q array opening")},
    {"bare_integer", "11", std::string("Q array opening")},
};

// Each text is tried gzip-compressed and as a plain file, which the gz
// interface delivers unchanged.
class CertificateText : public testing::TestWithParam<std::tuple<TextCase, bool>> {};

TEST_P(CertificateText, HasItsOutcome) {
    const auto& [c, compressed] = GetParam();
    ScratchDir dir;
    const std::string path = dir / "q_0011.json.gz";
    if (compressed)
        write_gzip_file(path, c.text);
    else
        write_bytes(path, c.text);
    EXPECT_EQ(describe(outcome_of(dir.path(), 11, 4)), describe(c.outcome));
}

INSTANTIATE_TEST_SUITE_P(Table, CertificateText,
                         testing::Combine(testing::ValuesIn(text_cases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_gz" : "_plain");
                         });

struct WorkedCase {
    std::uint32_t n, degree;
    std::string text;
    Half half;
};

// Worked expansions: P = 1 + 7x + 14x^2 + 7x^3 + x^4 for Q = (2, 3, 1) at
// degree 4; times (1 + x) at degree 5; (1 + x)^2 + 3x = 1 + 5x + x^2 for
// Q = (3, 1); the constant 1 for h = 0. The degree-14 row: P = sum_k Q_k
// (1 + x)^(2k) x^(7 - k) with Q = (1, 0, ..., 0, 1) is x^7 + (1 + x)^14,
// whose lower half is binom(14, i) plus 1 at i = 7.
const WorkedCase worked_cases[] = {
    {11, 4, "[11, 2, 3, 1]", {1, 7, 14}},
    {12, 5, "[12, 2, 3, 1]", {1, 8, 21}},
    {9, 2, "[9, 3, 1]", {1, 5}},
    {7, 0, "[7, 1]", {1}},
    {8, 1, "[8, 1]", {1}},
    {21, 14, "[21, 1, 0, 0, 0, 0, 0, 0, 1]", {1, 14, 91, 364, 1001, 2002, 3003, 3433}},
};

class WorkedExpansion : public testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedExpansion, GivesTheHalfCoefficients) {
    const WorkedCase& c = GetParam();
    ScratchDir dir;
    write_gzip_file(certificate_path(dir.path(), c.n), c.text);
    EXPECT_EQ(describe(outcome_of(dir.path(), c.n, c.degree)), describe(c.half));
}

INSTANTIATE_TEST_SUITE_P(Table, WorkedExpansion, testing::ValuesIn(worked_cases));

TEST(CertificatePath, ZeroFillsToAtLeastFourDigits) {
    EXPECT_EQ(certificate_path("certs", 21), "certs/q_0021.json.gz");
    EXPECT_EQ(certificate_path("certs", 999), "certs/q_0999.json.gz");
    EXPECT_EQ(certificate_path("certs", 1000), "certs/q_1000.json.gz");
    EXPECT_EQ(certificate_path("certs", 12345), "certs/q_12345.json.gz");
    EXPECT_EQ(certificate_path("certs/", 21), "certs//q_0021.json.gz");
}

TEST(CertificateFile, MissingFileCannotBeOpened) {
    ScratchDir dir;
    EXPECT_EQ(describe(outcome_of(dir.path(), 11, 4)),
              describe(std::string("cannot open Q coefficient file")));
}

std::string compressed_certificate(const std::string& path) {
    std::string text = "[11";
    for (int k = 0; k < 2000; ++k)
        text += ", 0";
    text += ", 2, 3, 1]";
    write_gzip_file(path, text);
    return read_bytes(path);
}

TEST(CertificateFile, DamagedCompressedDataIsAReadFailure) {
    ScratchDir dir;
    const std::string path = dir / "q_0011.json.gz";
    // A wrong CRC-32 in the gzip trailer (its last 8 bytes hold CRC and size).
    std::string bad_crc = compressed_certificate(path);
    bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x55);
    write_bytes(path, bad_crc);
    EXPECT_EQ(describe(outcome_of(dir.path(), 11, 4)),
              describe(std::string("Q gzip read failure")));
    // A gzip header followed by a deflate block of the reserved type 3.
    write_bytes(path, std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07\0\0\0", 14));
    EXPECT_EQ(describe(outcome_of(dir.path(), 11, 4)),
              describe(std::string("Q gzip read failure")));
}

TEST(CertificateFile, StreamCutShortFailsAtClose) {
    // zlib hands over what it could decompress and reports the missing end
    // of the stream when the file is closed.
    ScratchDir dir;
    const std::string path = dir / "q_0011.json.gz";
    const std::string good = compressed_certificate(path);
    write_bytes(path, good.substr(0, good.size() / 2));
    EXPECT_EQ(describe(outcome_of(dir.path(), 11, 4)),
              describe(std::string("Q gzip close failure")));
}

TEST(CertificateFile, TextCapGrowsWithNAndNeverWraps) {
    // n = 21 by hand: h = 7, an integer of at most 2*21*4 + 14 + 22 + 4 = 208
    // bits, 208/3 + 1 = 70 digits, 72 bytes with sign and comma; twice 9 of
    // them and 64 KiB.
    EXPECT_EQ(q_text_cap(21), 2u * 9 * 72 + 65536);
    EXPECT_EQ(q_text_cap(7), q_text_cap(21));
    // Nondecreasing up to the largest n, where 64 bits no longer hold the
    // product and the cap is the largest size.
    std::size_t previous = 0;
    for (std::uint64_t n = 21; n <= 0xFFFFFFFFu; n = n * 5 / 4 + 1) {
        const std::size_t cap = q_text_cap(static_cast<std::uint32_t>(n));
        EXPECT_GE(cap, previous) << "n=" << n;
        previous = cap;
    }
    EXPECT_EQ(q_text_cap(0xFFFFFFFFu), std::numeric_limits<std::size_t>::max());
}

TEST(CertificateFile, LargeTextIsReadWholeUpToTheCap) {
    // Longer than one 32768-byte read: leading zeros pad the first integer
    // until the text is exactly as long as the cap allows; then one space
    // more, which the grammar would accept.
    ScratchDir dir;
    const std::size_t cap = q_text_cap(11);
    ASSERT_GT(cap, 2 * 32768u);
    const std::string row = "11, 2, 3, 1]";
    std::string text(cap - row.size(), '0');
    text[0] = '[';
    text += row;
    ASSERT_EQ(text.size(), cap);
    write_gzip_file(dir / "q_0011.json.gz", text);
    EXPECT_EQ(describe(outcome_of(dir.path(), 11, 4)), describe(Half{1, 7, 14}));
    text.push_back(' ');
    write_gzip_file(dir / "q_0011.json.gz", text);
    EXPECT_EQ(describe(outcome_of(dir.path(), 11, 4)), describe(std::string("Q text too large")));
}

// Second route for the expansion: P(x) = (1 + x)^e sum_k Q_k (1 + x)^(2k) x^(h - k)
// summed from its binomial coefficients.
TEST(ExpandQHalf, AgreesWithThePolynomialProduct) {
    std::mt19937_64 random(11);
    for (std::uint32_t degree = 0; degree <= 41; ++degree) {
        const std::uint32_t h = degree / 2;
        std::vector<mpz_class> row = {degree + 7};
        for (std::uint32_t k = 0; k < h; ++k)
            row.push_back(static_cast<long>(random() % 2001) - 1000);
        row.push_back(1);
        if (h > 0)
            row[1] = 1 + random() % 1000; // Q_0 > 0
        check_q_row(row, degree + 7, h);
        const std::vector<mpz_class> q(row.begin() + 1, row.end());
        EXPECT_EQ(expand_q_half(row, degree), reference::palindromic_half(q, degree))
            << "degree " << degree;
    }
}

TEST(ParseQRow, KeepsTheIntegersInOrder) {
    EXPECT_EQ(parse_q_row("[21, -0, 007, -12345678901234567890123]"),
              (std::vector<mpz_class>{21, 0, 7, mpz_class("-12345678901234567890123")}));
}

} // namespace

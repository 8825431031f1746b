// The certificate reader: file naming, the gz read, the accepted text with
// its messages, the row checks and the palindromic expansion.
#include "certaudit/certificate.hpp"

#include "certificate_fixture.hpp"
#include "reader_cases.hpp"
#include "reference/gz_interface_text.hpp"
#include "reference/palindromic.hpp"
#include "support/digit_row_copies.hpp"
#include "support/failure.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <iostream>
#include <optional>
#include <limits>
#include <random>
#include <variant>

using namespace certaudit;

namespace {

// The outcome of a call: its half coefficients, or its failure message.
CertificateOutcome outcome_of(const std::string& dir, std::uint32_t n, std::uint32_t degree) {
    try {
        return inverse_q_half(dir, n, degree);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::string describe(const CertificateOutcome& o) {
    if (const auto* message = std::get_if<std::string>(&o))
        return "failure \"" + *message + "\"";
    std::string s = "(";
    for (const auto& x : std::get<Half>(o))
        s += x.get_str() + ",";
    return s + ")";
}

// Every certificate file of the shared table, with its half coefficients
// or its message.
class CertificateFileCase : public testing::TestWithParam<CertificateCase> {};

TEST_P(CertificateFileCase, HasItsOutcome) {
    const CertificateCase& c = GetParam();
    ScratchDir dir;
    write_bytes(certificate_path(dir.path(), c.n), c.bytes);
    EXPECT_EQ(describe(outcome_of(dir.path(), c.n, c.degree)), describe(c.outcome));
}

INSTANTIATE_TEST_SUITE_P(Table, CertificateFileCase, testing::ValuesIn(certificate_cases()),
                         [](const auto& info) { return info.param.name; });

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

// gzip bytes made with zlib's deflate: the level and strategy, and a
// header of the caller's (file name, comment, header CRC) when given.
std::string gzip_made_with(const std::string& text, int level, int strategy,
                           gz_header* header = nullptr) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    if (header != nullptr && deflateSetHeader(&z, header) != Z_OK)
        throw std::runtime_error("deflateSetHeader");
    std::string out(deflateBound(&z, text.size()) + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

// Files that ISA-L inflates in one go (a plain single member, as certmake
// and gzip write them) and files it leaves to the gz interface. Whichever
// reads, certificate_text gives the gz interface's text, or fails where it
// fails.
TEST(CertificateFile, SingleMembersInflateWholeAndEverythingElseAsTheGzInterfaceReadsIt) {
    const std::string row = "[11, 2, 3, 1]";
    // Longer than a stored block of 65 535 bytes and than one gz read.
    std::string long_text = "[11";
    for (int k = 0; k < 30000; ++k)
        long_text += ", 0";
    long_text += ", 2, 3, 1]";
    const std::string plain = gzip_bytes(long_text);
    char name[] = "q_0011.json";
    char comment[] = "made by hand";
    gz_header named{}, commented{}, header_crc{};
    named.name = reinterpret_cast<Bytef*>(name);
    commented.comment = reinterpret_cast<Bytef*>(comment);
    header_crc.hcrc = 1;
    std::string bad_length = plain;
    bad_length[bad_length.size() - 4] = static_cast<char>(bad_length[bad_length.size() - 4] + 1);
    std::string bad_crc = plain;
    bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x01);
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t cap;
        bool inflated_whole;
    };
    const std::size_t cap = long_text.size() + 100;
    const Case cases[] = {
        {"gzwrite_default", plain, cap, true},
        {"huffman_only", gzip_made_with(long_text, 6, Z_HUFFMAN_ONLY), cap, true},
        {"stored_blocks", gzip_made_with(long_text, 0, Z_DEFAULT_STRATEGY), cap, true},
        {"file_name", gzip_made_with(long_text, 6, Z_DEFAULT_STRATEGY, &named), cap, true},
        {"length_at_cap", plain, long_text.size(), true},
        {"length_past_cap", plain, long_text.size() - 1, false},
        {"comment", gzip_made_with(long_text, 6, Z_DEFAULT_STRATEGY, &commented), cap, false},
        {"header_crc", gzip_made_with(long_text, 6, Z_DEFAULT_STRATEGY, &header_crc), cap, false},
        {"two_members", gzip_bytes(row) + gzip_bytes(row), cap, false},
        {"trailing_zero_byte", gzip_bytes(row) + std::string(1, '\0'), cap, false},
        {"trailing_garbage", gzip_bytes(row) + "garbage", cap, false},
        {"empty_text", gzip_bytes(""), cap, false},
        {"bad_length", bad_length, cap, false},
        {"bad_crc", bad_crc, cap, false},
        {"no_trailer", plain.substr(0, plain.size() - 8), cap, false},
        {"cut_in_half", plain.substr(0, plain.size() / 2), cap, false},
        {"not_gzip", row, cap, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> whole = single_member_text(c.bytes, c.cap);
        ScratchDir dir;
        write_bytes(dir / "q_0011.json.gz", c.bytes);
        // Second route: zlib's gz interface alone.
        const std::optional<std::string> by_gz =
            reference::gz_interface_text(dir / "q_0011.json.gz");
        EXPECT_EQ(whole.has_value(), c.inflated_whole);
        if (whole) {
            ASSERT_TRUE(by_gz.has_value());
            EXPECT_TRUE(*whole == *by_gz);
        }
        std::optional<std::string> read;
        std::string failure;
        try {
            read = certificate_text(dir / "q_0011.json.gz", c.cap);
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        if (by_gz && by_gz->size() <= c.cap) {
            EXPECT_EQ(failure, "");
            EXPECT_TRUE(read && *read == *by_gz);
        } else {
            EXPECT_TRUE(failure == "Q gzip read failure" || failure == "Q gzip close failure" ||
                        failure == "Q text too large")
                << failure;
        }
    }
}

TEST(CertificateFile, CoefficientBoundOf21ByHand) {
    // The integer of the text cap above: at most 208 bits. A token of more
    // than 70 significant digits is at least 10^70 > 2^232, past it. Smaller
    // n share the bound of 21.
    EXPECT_EQ(q_coefficient_bits(21), 208u);
    EXPECT_EQ(q_coefficient_digits(21), 70u);
    EXPECT_EQ(q_coefficient_bits(7), 208u);
    // n = 600 by hand: h = 296, 2*600*9 + 593 + 601 + 9.
    EXPECT_EQ(q_coefficient_bits(600), 12003u);
    for (std::uint32_t n : {21u, 100u, 600u, 2000u, 100000u}) {
        mpz_class smallest; // the smallest integer of one digit more
        mpz_ui_pow_ui(smallest.get_mpz_t(), 10, q_coefficient_digits(n));
        EXPECT_GT(mpz_sizeinbase(smallest.get_mpz_t(), 2), q_coefficient_bits(n)) << "n=" << n;
    }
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

TEST(ExpandQHalf, TheCopyIsAFunctionOfTheFeatureFlags) {
    const struct {
        bool avx512f, avx2;
        DigitRowCopy copy;
    } cases[] = {
        {true, true, DigitRowCopy::avx512},
        {false, true, DigitRowCopy::avx2},
        {false, false, DigitRowCopy::plain},
        {true, false, DigitRowCopy::plain}, // AVX-512 without AVX2: not a CPU to trust
    };
    for (const auto& c : cases)
        EXPECT_EQ(digit_row_copy_for(c.avx512f, c.avx2), c.copy) << c.avx512f << c.avx2;
    if (runnable_digit_row_copies().size() < 3)
        std::cout << "note: this CPU runs " << runnable_digit_row_copies().size()
                  << " of the 3 copies; the others are not tested here\n";
}

// The same second route on rows as long and as wide as real certificates',
// where an entry spans many words: coefficients of either sign, widths on
// both sides of a multiple of 50 and 64 bits, every coefficient at the
// largest magnitude of its width (the widest entries the expansion can
// reach), both parities of the degree, and a length that is no multiple of
// the steps taken between carries.
TEST(ExpandQHalf, WideRowsAgreeWithThePolynomialProduct) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(7);
    enum class Fill { random_signs, all_largest, largest_alternating };
    const struct {
        std::uint32_t degree;
        unsigned long bits;
        Fill fill;
    } cases[] = {
        {60, 49, Fill::random_signs},   {60, 50, Fill::random_signs},
        {61, 51, Fill::random_signs},   {64, 64, Fill::all_largest},
        {65, 100, Fill::all_largest},   {101, 1000, Fill::random_signs},
        {113, 3000, Fill::random_signs}, {97, 128, Fill::largest_alternating},
        {250, 2999, Fill::random_signs}, {251, 700, Fill::largest_alternating},
    };
    for (const auto& c : cases) {
        const std::uint32_t h = c.degree / 2;
        std::vector<mpz_class> row = {c.degree + 7};
        const mpz_class largest = (mpz_class(1) << c.bits) - 1;
        for (std::uint32_t k = 0; k < h; ++k) {
            if (c.fill == Fill::random_signs)
                row.push_back(k % 3 == 1 ? mpz_class(-random.get_z_bits(c.bits))
                                         : random.get_z_bits(c.bits));
            else
                row.push_back(c.fill == Fill::largest_alternating && k % 2 == 1 ? mpz_class(-largest)
                                                                                : largest);
        }
        row.push_back(1);
        const std::vector<mpz_class> q(row.begin() + 1, row.end());
        EXPECT_EQ(expand_q_half(row, c.degree), reference::palindromic_half(q, c.degree))
            << "degree " << c.degree << ", " << c.bits << " bits";
        for (const DigitRowCopy copy : runnable_digit_row_copies())
            EXPECT_EQ(expand_q_half(row, c.degree, copy), reference::palindromic_half(q, c.degree))
                << "degree " << c.degree << ", " << c.bits << " bits, copy "
                << static_cast<int>(copy);
        // Negated row, negated expansion (the top digit row at -1).
        std::vector<mpz_class> negated = row;
        for (std::size_t k = 1; k < negated.size(); ++k)
            negated[k] = -negated[k];
        std::vector<mpz_class> expected = reference::palindromic_half(q, c.degree);
        for (mpz_class& x : expected)
            x = -x;
        for (const DigitRowCopy copy : runnable_digit_row_copies())
            EXPECT_EQ(expand_q_half(negated, c.degree, copy), expected)
                << "negated, degree " << c.degree << ", " << c.bits << " bits, copy "
                << static_cast<int>(copy);
    }
}

TEST(ParseQRow, KeepsTheIntegersInOrder) {
    EXPECT_EQ(parse_q_row("[21, -0, 007, -12345678901234567890123]"),
              (std::vector<mpz_class>{21, 0, 7, mpz_class("-12345678901234567890123")}));
}

TEST(ParseQRow, TokensPastTheDigitLimitStandInAsItsPowerOfTen) {
    // Three digits allowed: 999 and leading zeros are kept as they are;
    // 1000 and -1234 stand in as 10^3 with their sign.
    EXPECT_EQ(parse_q_row("[999, 000999, -0, 1000, -1234, 00000]", 3),
              (std::vector<mpz_class>{999, 999, 0, 1000, -1000, 0}));
    EXPECT_EQ(parse_q_row("[123456789]", 3), std::vector<mpz_class>{1000});
    EXPECT_EQ(parse_q_row("[123456789]"), std::vector<mpz_class>{123456789});
}

} // namespace

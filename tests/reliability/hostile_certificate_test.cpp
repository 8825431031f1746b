// certaudit on certificates made to exhaust it, and on every honest one of a
// long range.
//
// Hostile: a small gzip file that decompresses to a gigabyte of white
// space (before the array, or after a valid one), one to a coefficient of
// 10^8 digits, and a link to /dev/zero. The reader held the whole text in
// memory without a bound: 1 GB for the white space, several GB and minutes
// for the long coefficient, no end for /dev/zero. Each must now fail with
// "Q text too large" under 64 MiB of peak memory, measured on the child
// (its time is printed, not asserted).
//
// Hostile within the text cap: at n = 600, one coefficient as long as the
// cap allows, the one the expansion adds first and so copies into every
// entry. It took 15 s and 439 MB; it must now fail with "Q coefficient too
// large" under 64 MiB, and a certificate whose every coefficient is as wide
// as the bound allows must stay within the same. (The time is printed, not
// asserted: a loaded machine must not fail the test. That no over-long
// token is converted is held by the reader's own tests.)
//
// Honest: the certificates of n = 21 .. 200, compact and spelled out with a
// line and an indentation per integer, are all accepted; those certmake
// makes for n = 21 .. 400 take at most half the coefficient bound.
#include "certaudit/certificate.hpp"
#include "certaudit/count_index.hpp"

#include "certificate_fixture.hpp"
#include "reference/alphabets.hpp"
#include "support/count_directory.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;

namespace {

// Count files of alphabets 1 .. K(last_n) written by stagetally (start 21,
// limit last_n): with last_n = 21 enough to reach the certificate of n = 21,
// with 200 those of the honest range, with the fixture's certificates.
std::string write_counts(const ScratchDir& root, std::uint32_t last_n) {
    const std::string counts = root / "counts";
    write_count_directory(STAGETALLY_BIN, counts, last_n);
    return counts;
}

class Certificates : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = new ScratchDir;
        counts = write_counts(*root, certmake_last_n);
        certificates = *root / "certificates";
        fs::create_directory(certificates);
        write_certificates(counts, certificates, 21, last_n);
    }
    static void TearDownTestSuite() { delete root; }

    // The fixture's certificates up to last_n, certmake's up to certmake_last_n.
    static constexpr std::uint32_t last_n = 200;
    static constexpr std::uint32_t certmake_last_n = 400;
    static ScratchDir* root;
    static std::string counts, certificates;
};

ScratchDir* Certificates::root = nullptr;
std::string Certificates::counts, Certificates::certificates;

// One gzip member holding text. Members written one after another form a
// single gzip file whose text is theirs joined, so a large text is made
// from a few small members repeated.
std::string repeated(const std::string& member, int times) {
    std::string bytes;
    for (int i = 0; i < times; ++i)
        bytes += member;
    return bytes;
}

struct HostileCase {
    const char* name;
    // The file at q_0021.json.gz; empty for the link to /dev/zero.
    std::string (*bytes)();
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int mib = 1 << 20;

// 1 GiB of spaces, then the row.
std::string white_space_bomb() {
    return repeated(gzip_bytes(std::string(mib, ' ')), 1024) + gzip_bytes("[21, 1, 1]");
}

// An honest-looking row of n = 21 followed by 1 GiB of spaces, which the
// grammar accepts.
std::string white_space_after_row() {
    return gzip_bytes("[21, 1, 2, 3, 4, 5, 6, 7, 1]") +
           repeated(gzip_bytes(std::string(mib, ' ')), 1024);
}

// Q_0 of 10^8 digits.
std::string long_coefficient() {
    return gzip_bytes("[21, ") + repeated(gzip_bytes(std::string(1000000, '7')), 100) +
           gzip_bytes(", 2, 3, 4, 5, 6, 7, 1]");
}

std::string zero_device() {
    return "";
}

class HostileCertificate : public testing::TestWithParam<HostileCase> {
  protected:
    static void SetUpTestSuite() {
        root = new ScratchDir;
        counts = write_counts(*root, 21);
    }
    static void TearDownTestSuite() { delete root; }

    static ScratchDir* root;
    static std::string counts;
};

ScratchDir* HostileCertificate::root = nullptr;
std::string HostileCertificate::counts;

TEST_P(HostileCertificate, FailsInBoundedMemory) {
    const HostileCase& c = GetParam();
    ScratchDir dir;
    const std::string hostile = dir / "certificates";
    fs::create_directory(hostile);
    const std::string path = certaudit::certificate_path(hostile, 21);
    const std::string bytes = c.bytes();
    if (bytes.empty()) {
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    } else {
        write_bytes(path, bytes);
    }

    // A safety net should a regression read without end: outside
    // AddressSanitizer (which needs terabytes of address space) an
    // address-space limit far above the 64 MiB asked for.
#if defined(__SANITIZE_ADDRESS__)
    const unsigned long long address_space = 0;
#else
    const unsigned long long address_space = 1ull << 30;
#endif
    const MeasuredRun run =
        run_measured({CERTAUDIT_BIN, counts, hostile, "21", "21", "1"}, address_space);
    const ProcessResult& r = run.result;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Q text too large\n");
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out; // the index line, none for n = 21
    EXPECT_LT(run.peak_rss_kib, 64 * 1024) << "peak resident set in KiB";
    std::printf("%s: %zu bytes of gzip: %.2f s, peak %ld KiB\n", c.name, bytes.size(),
                run.seconds, run.peak_rss_kib);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileCertificate,
    testing::Values(HostileCase{"white_space_bomb", white_space_bomb},
                    HostileCase{"white_space_after_row", white_space_after_row},
                    HostileCase{"long_coefficient", long_coefficient},
                    HostileCase{"dev_zero", zero_device}),
    [](const auto& info) { return std::string(info.param.name); });

// Certificates of n = 600 alone, against the count files of that n.
constexpr std::uint32_t large_n = 600;

struct LargeCase {
    const char* name;
    // The text of q_0600.json.gz, given the honest certificate's text.
    std::string (*text)(const std::string& honest);
    int status;
    std::string err;
};

void PrintTo(const LargeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string honest_text(const std::string& honest) {
    return honest;
}

// "[600, Q_0, ..., Q_(h-1), 1]" with Q_k = q(k).
template <class Q> std::string row_text(Q q) {
    const std::uint32_t h = (large_n - 7) / 2;
    std::string text = "[" + std::to_string(large_n);
    for (std::uint32_t k = 0; k < h; ++k)
        text += ", " + std::string(q(k));
    return text + ", 1]";
}

mpz_class power_of_two(std::uint64_t bits) {
    return mpz_class(1) << static_cast<mp_bitcnt_t>(bits);
}

// Every Q_k as wide as the bound allows, 2^bits - 1: accepted, expanded,
// and then not the Euler coefficients.
std::string every_coefficient_at_bound(const std::string&) {
    const mpz_class widest_value = power_of_two(certaudit::q_coefficient_bits(large_n)) - 1;
    const std::string widest = widest_value.get_str();
    return row_text([&](std::uint32_t) { return widest; });
}

// Q_(h-1) = 2^bits, one past the bound; the others 1.
std::string one_coefficient_past_bound(const std::string&) {
    const std::uint32_t h = (large_n - 7) / 2;
    const std::string past = power_of_two(certaudit::q_coefficient_bits(large_n)).get_str();
    return row_text([&](std::uint32_t k) { return k == h - 1 ? past : std::string("1"); });
}

// Q_(h-1), which the expansion adds in its first pass, of as many digits as
// the text cap leaves; the others 1.
std::string one_coefficient_filling_the_cap(const std::string&) {
    const std::uint32_t h = (large_n - 7) / 2;
    const std::string rest = row_text([&](std::uint32_t k) { return k == h - 1 ? "" : "1"; });
    const std::size_t digits = certaudit::q_text_cap(large_n) - rest.size();
    const std::string text =
        row_text([&](std::uint32_t k) { return k == h - 1 ? std::string(digits, '7') : "1"; });
    if (text.size() != certaudit::q_text_cap(large_n))
        throw std::logic_error("the text does not fill the cap");
    return text;
}

class LargeCertificate : public testing::TestWithParam<LargeCase> {
  protected:
    // Count files of n = 600 alone: stagetally with start and limit 600 for
    // alphabets 1 .. K(600), and the fixture's certificate from them.
    static void SetUpTestSuite() {
        root = new ScratchDir;
        counts = *root / "counts";
        fs::create_directory(counts);
        const std::string n = std::to_string(large_n);
        for (std::uint32_t a = 1; a <= reference::slot_count(large_n); ++a) {
            const ProcessResult r = run_process(
                {STAGETALLY_BIN, n, n, std::to_string(a), counts + "/" + count_file_name(a)});
            if (r.status != 0)
                throw std::runtime_error("stagetally failed: " + r.err);
        }
        const std::string certificates = *root / "certificates";
        fs::create_directory(certificates);
        write_certificates(counts, certificates, large_n, large_n);
        honest = certaudit::certificate_text(certaudit::certificate_path(certificates, large_n),
                                             std::numeric_limits<std::size_t>::max());
    }
    static void TearDownTestSuite() { delete root; }

    static ScratchDir* root;
    static std::string counts, honest;
};

ScratchDir* LargeCertificate::root = nullptr;
std::string LargeCertificate::counts, LargeCertificate::honest;

TEST_P(LargeCertificate, StaysWithin64MiB) {
    const LargeCase& c = GetParam();
    ScratchDir dir;
    const std::string certificates = dir / "certificates";
    fs::create_directory(certificates);
    const std::string text = c.text(honest);
    write_gzip_file(certaudit::certificate_path(certificates, large_n), text);

#if defined(__SANITIZE_ADDRESS__)
    const unsigned long long address_space = 0;
#else
    const unsigned long long address_space = 1ull << 30;
#endif
    const std::string n = std::to_string(large_n);
    const MeasuredRun run =
        run_measured({CERTAUDIT_BIN, counts, certificates, n, n, "1"}, address_space);
    const ProcessResult& r = run.result;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The index line, and the line of n = 600 only when it passes.
    EXPECT_EQ(lines_of(r.out).size(), c.status == 0 ? 2u : 1u) << r.out;
    EXPECT_LT(run.peak_rss_kib, 64 * 1024) << "peak resident set in KiB";
    std::printf("%s: %zu bytes of text: %.2f s, peak %ld KiB\n", c.name, text.size(),
                run.seconds, run.peak_rss_kib);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LargeCertificate,
    testing::Values(
        LargeCase{"honest", honest_text, 0, ""},
        LargeCase{"every_coefficient_at_bound", every_coefficient_at_bound, 1,
                  "ERROR: literal Euler/Q coefficient mismatch at n=600\n"},
        LargeCase{"one_coefficient_past_bound", one_coefficient_past_bound, 1,
                  "ERROR: Q coefficient too large\n"},
        LargeCase{"one_coefficient_filling_the_cap", one_coefficient_filling_the_cap, 1,
                  "ERROR: Q coefficient too large\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The compact text with a line feed and eight spaces before every integer
// and before the closing bracket, as a pretty-printer might write it.
std::string spelled_out(const std::string& compact) {
    std::string text;
    for (const char ch : compact) {
        if (ch == ']')
            text += "\n";
        text += ch;
        if (ch == '[' || ch == ',')
            text += "\n        ";
    }
    return text + "\n";
}

TEST_F(Certificates, EveryHonestCertificateOf21To200IsAccepted) {
    ScratchDir dir;
    const std::string spelled = dir / "spelled";
    fs::create_directory(spelled);
    for (std::uint32_t n = 21; n <= last_n; ++n) {
        const std::string text = certaudit::certificate_text(
            certaudit::certificate_path(certificates, n), std::numeric_limits<std::size_t>::max());
        const std::string spaced = spelled_out(text);
        // The cap leaves room for both spellings, and more.
        EXPECT_LT(2 * spaced.size(), certaudit::q_text_cap(n)) << "n=" << n;
        write_gzip_file(certaudit::certificate_path(spelled, n), spaced);
    }
    for (const std::string& directory : {certificates, spelled}) {
        const ProcessResult r =
            run_process({CERTAUDIT_BIN, counts, directory, "21", std::to_string(last_n), "50"});
        EXPECT_EQ(r.status, 0) << directory << ": " << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(lines_of(r.out).size(), 1u + (last_n - 21 + 1)) << directory;
    }
}

TEST_F(Certificates, CertmakeCertificatesOf21To400TakeAtMostHalfTheBound) {
    ScratchDir dir;
    const std::string made = dir / "made";
    fs::create_directory(made);
    const ProcessResult m =
        run_process({CERTMAKE_BIN, counts, made, "21", std::to_string(certmake_last_n)});
    ASSERT_EQ(m.status, 0) << m.err;
    double widest = 0; // the largest share of the bound any coefficient takes
    for (std::uint32_t n = 21; n <= certmake_last_n; ++n) {
        const std::vector<mpz_class> row = certaudit::parse_q_row(certaudit::certificate_text(
            certaudit::certificate_path(made, n), certaudit::q_text_cap(n)));
        const std::uint64_t bound = certaudit::q_coefficient_bits(n);
        for (std::size_t k = 1; k < row.size(); ++k) {
            const std::size_t bits = mpz_sizeinbase(row[k].get_mpz_t(), 2);
            EXPECT_LE(2 * bits, bound) << "n=" << n << " Q_" << k - 1;
            widest = std::max(widest, static_cast<double>(bits) / static_cast<double>(bound));
        }
    }
    std::printf("widest certmake coefficient of n = 21 .. %u: %.3f of the bound\n",
                certmake_last_n, widest);
    const ProcessResult r = run_process(
        {CERTAUDIT_BIN, counts, made, "21", std::to_string(certmake_last_n), "100"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 1u + (certmake_last_n - 21 + 1));
}

} // namespace

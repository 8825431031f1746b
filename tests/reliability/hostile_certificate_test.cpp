// certaudit on certificates made to exhaust it, and on every honest one of a
// long range.
//
// Hostile: a small gzip file that decompresses to a gigabyte of white
// space (before the array, or after a valid one), one to a coefficient of
// 10^8 digits, and a link to /dev/zero. The reader held the whole text in
// memory without a bound: 1 GB for the white space, several GB and minutes
// for the long coefficient, no end for /dev/zero. Each must now fail with
// "Q text too large" within seconds and under 64 MiB of peak memory, both
// measured on the child.
//
// Honest: the certificates of n = 21 .. 200, compact and spelled out with a
// line and an indentation per integer, are all accepted.
#include "certaudit/certificate.hpp"
#include "certaudit/count_index.hpp"

#include "certificate_fixture.hpp"
#include "reference/alphabets.hpp"
#include "support/count_directory.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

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
        counts = write_counts(*root, last_n);
        certificates = *root / "certificates";
        fs::create_directory(certificates);
        write_certificates(counts, certificates, 21, last_n);
    }
    static void TearDownTestSuite() { delete root; }

    static constexpr std::uint32_t last_n = 200;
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

TEST_P(HostileCertificate, FailsQuicklyInBoundedMemory) {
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
    EXPECT_LT(run.seconds, 10.0);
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

} // namespace

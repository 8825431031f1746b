// certmake on count files it must not use: every damaged file of certaudit's
// count index tests, files it cannot read, and randomly damaged files of a
// real run are rejected with the message certaudit gives for them, before
// any certificate is written.
#include "certmake_runs.hpp"
#include "reader_cases.hpp"
#include "support/count_directory.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

struct BothRuns {
    ProcessResult certmake, certaudit;
};

// certmake and certaudit on the same count directory, each with an empty
// certificate directory of its own.
BothRuns run_both(const std::string& counts, const std::string& scratch, std::uint32_t first_n,
                  std::uint32_t last_n) {
    fs::create_directories(scratch + "/made");
    fs::create_directories(scratch + "/audited");
    return {run_process({CERTMAKE_BIN, counts, scratch + "/made", std::to_string(first_n),
                         std::to_string(last_n)}),
            run_process({CERTAUDIT_BIN, counts, scratch + "/audited", std::to_string(first_n),
                         std::to_string(last_n), "7"})};
}

bool is_empty_directory(const std::string& dir) {
    return fs::is_empty(dir);
}

// The messages of certaudit's count index (a count file it cannot use).
bool is_count_file_message(const std::string& err) {
    static const std::array<const char*, 9> messages = {
        "ERROR: cannot open count file: ",
        "ERROR: short count file\n",
        "ERROR: bad count header\n",
        "ERROR: inconsistent count domains\n",
        "ERROR: truncated count word\n",
        "ERROR: noncanonical count record\n",
        "ERROR: unexpected alphabet in numerator domain\n",
        "ERROR: count trailing bytes\n",
        "ERROR: missing numerator count\n",
    };
    for (const char* m : messages)
        if (err.rfind(m, 0) == 0)
            return true;
    return false;
}

} // namespace

class CertmakeCountDefect : public testing::TestWithParam<CountFileCase> {};

TEST_P(CertmakeCountDefect, RejectedWithCertauditsMessage) {
    const CountFileCase& c = GetParam();
    ScratchDir dir;
    const std::string expected = write_count_file_case(c, dir / "counts");
    const BothRuns r = run_both(dir / "counts", dir.path(), c.first_n, c.last_n);
    EXPECT_EQ(r.certaudit.status, 1);
    EXPECT_EQ(r.certaudit.err, "ERROR: " + expected + "\n");
    EXPECT_EQ(r.certmake.status, 1);
    EXPECT_EQ(r.certmake.err, "ERROR: " + expected + "\n");
    EXPECT_EQ(r.certmake.out, "");
    EXPECT_TRUE(is_empty_directory(dir / "made"));
}

INSTANTIATE_TEST_SUITE_P(Table, CertmakeCountDefect, testing::ValuesIn(count_file_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory or a dangling link in place of alphabet 3's count file.
TEST(CertmakeCountFiles, UnreadableFileRejectedWithCertauditsMessage) {
    for (const bool as_directory : {true, false}) {
        ScratchDir dir;
        write_good_directory(dir / "counts");
        const std::string path = dir / "counts/alphabet_0003.bin";
        fs::remove(path);
        if (as_directory)
            fs::create_directory(path);
        else
            fs::create_symlink(dir / "nowhere", path);
        const BothRuns r = run_both(dir / "counts", dir.path(), 21, 23);
        EXPECT_EQ(r.certmake.status, 1);
        EXPECT_EQ(r.certmake.err, "ERROR: cannot open count file: " + path + "\n");
        EXPECT_EQ(r.certmake.err, r.certaudit.err);
        EXPECT_TRUE(is_empty_directory(dir / "made"));
    }
}

// Random bit flips, byte changes and truncations of one count file of a
// stagetally run (limit 30, alphabets 1 .. 12). Where certaudit's index
// rejects the file, certmake must reject it with the same message; where the
// index accepts it (a changed magnitude byte that stays canonical), certaudit
// goes on to the certificates and certmake must not fail on the count file.
TEST(CertmakeCountFiles, RandomlyDamagedFilesRejectedAsCertauditRejectsThem) {
    ScratchDir dir;
    write_count_directory(STAGETALLY_BIN, dir / "clean", 30);
    std::mt19937 rng(2026);
    int rejected_by_index = 0;
    const int trials = 120;
    for (int trial = 0; trial < trials; ++trial) {
        const std::string scratch = dir / std::to_string(trial);
        fs::create_directories(scratch);
        fs::copy(dir / "clean", scratch + "/counts", fs::copy_options::recursive);
        char name[32];
        const unsigned alphabet = 1 + rng() % 12;
        std::snprintf(name, sizeof name, "/counts/alphabet_%04u.bin", alphabet);
        std::string bytes = read_bytes(scratch + name);
        const std::size_t at = rng() % bytes.size();
        switch (rng() % 3) {
        case 0:
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
            break;
        case 1:
            bytes[at] = static_cast<char>(rng() % 256);
            break;
        default:
            bytes.resize(at);
        }
        write_bytes(scratch + name, bytes);
        const std::uint32_t first_n = 21 + rng() % 5, last_n = first_n + rng() % 5;
        const BothRuns r = run_both(scratch + "/counts", scratch, first_n, last_n);
        if (is_count_file_message(r.certaudit.err)) {
            ++rejected_by_index;
            EXPECT_EQ(r.certmake.status, 1) << "trial " << trial;
            EXPECT_EQ(r.certmake.err, r.certaudit.err) << "trial " << trial;
            EXPECT_TRUE(is_empty_directory(scratch + "/made")) << "trial " << trial;
        } else {
            EXPECT_EQ(r.certaudit.err, "ERROR: cannot open Q coefficient file\n")
                << "trial " << trial;
            EXPECT_FALSE(is_count_file_message(r.certmake.err)) << "trial " << trial;
        }
        fs::remove_all(scratch);
    }
    // Most damage breaks the layout; the rest changes a count.
    EXPECT_GT(rejected_by_index, trials / 2);
}

// A length word of 0xFFFFFFFF in the last record of alphabet 1: rejected
// before anything is sized from it (the file is about 300 bytes; a buffer
// of the length word's size would be 4 GiB).
TEST(CertmakeCountFiles, HugeLengthWordRejectedWithoutAllocatingIt) {
    ScratchDir dir;
    write_count_directory(STAGETALLY_BIN, dir / "counts", 30);
    const std::string path = dir / "counts/alphabet_0001.bin";
    std::string bytes = read_bytes(path);
    // Alphabet 1's counts are all 1: records of 9 bytes, the last one's
    // length word 5 bytes before the end.
    ASSERT_EQ(bytes.substr(bytes.size() - 9), std::string("\x1e\0\0\0\x01\0\0\0\x01", 9));
    bytes.replace(bytes.size() - 5, 4, "\xff\xff\xff\xff");
    write_bytes(path, bytes);
    const BothRuns r = run_both(dir / "counts", dir.path(), 21, 30);
    EXPECT_EQ(r.certmake.err, "ERROR: noncanonical count record\n");
    EXPECT_EQ(r.certmake.err, r.certaudit.err);
    EXPECT_LT(run_measured({CERTMAKE_BIN, dir / "counts", dir / "made", "21", "30"}).peak_rss_kib,
              256 * 1024);
}

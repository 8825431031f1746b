// certmake on the built binary, end to end with stagetally's count files
// and certaudit's audit of the certificates.
#include "certmake_runs.hpp"
#include "reference/alphabets.hpp"
#include "support/count_directory.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <filesystem>

// A wrong argument count exits with 2 and the usage text; four arguments with unusable values exit
// with 1 and an "ERROR: " line.
TEST(CertmakeCli, UsageAndArgumentFailures) {
    ScratchDir dir;
    auto r = run_process({CERTMAKE_BIN, dir.path(), dir.path(), "21"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: certmake count_dir cert_dir first_n last_n\n");
    struct Case {
        std::string first, last, message;
    };
    // 20 lies below the lowest accepted n and 30 .. 29 is reversed. "x" and "" hold no digits, so
    // std::stoul throws, and its what() text is the message.
    for (const Case& c :
         {Case{"20", "30", "bad certificate range"}, Case{"30", "29", "bad certificate range"},
          Case{"x", "30", "stoul"}, Case{"21", "", "stoul"}}) {
        r = run_process({CERTMAKE_BIN, dir.path(), dir.path(), c.first, c.last});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: " + c.message + "\n");
    }
}

TEST(CertmakeCli, MissingCountFileIsNamed) {
    ScratchDir dir;
    // The counts directory is never created, so the first file asked for, alphabet 1's, is the one
    // named.
    const auto r = run_process({CERTMAKE_BIN, dir / "counts", dir.path(), "21", "22"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: cannot open count file: " + (dir / "counts/alphabet_0001.bin") + "\n");
}

TEST(CertmakeCli, CountsNotCoveringTheRangeAreRefused) {
    ScratchDir dir;
    write_count_directory(STAGETALLY_BIN, dir / "counts", 30);
    // The counts stop at n = 30, so a range ending at 31 is one past them.
    const auto r = run_process({CERTMAKE_BIN, dir / "counts", dir.path(), "21", "31"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: inconsistent count domains\n");
}

TEST(CertmakeCli, CertificatesForARangeAreAuditedClean) {
    ScratchDir dir;
    write_count_directory(STAGETALLY_BIN, dir / "counts", 40);
    std::filesystem::create_directory(dir / "certs");
    const auto r = run_process({CERTMAKE_BIN, dir / "counts", dir / "certs", "21", "40"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 21 .. 40 inclusive is 40 - 21 + 1 = 20 certificates.
    EXPECT_EQ(r.out.rfind("{\"certificates\":20,\"seconds\":", 0), 0u) << r.out;
    for (unsigned n = 21; n <= 40; ++n) {
        const std::string text = gunzip(dir / ("certs/" + certificate_file(n)));
        // [n, Q_0, ..., Q_h] with h = (n - 7) / 2 and the endpoint Q_h = 1.
        EXPECT_EQ(text.rfind(std::string("[") + std::to_string(n) + ", ", 0), 0u) << text;
        // The ending is five characters; substr throws on a shorter text, such as the "" of an
        // unreadable file.
        EXPECT_EQ(text.substr(text.size() - 5), ", 1]\n") << text;
        // h + 2 entries have h + 1 commas between them: for n = 21, h = 7 gives 8.
        EXPECT_EQ(std::count(text.begin(), text.end(), ','),
                  static_cast<long>(reference::slot_count(n)))
            << text;
    }
    EXPECT_FALSE(path_exists(dir / "certs/q_0021.json.gz.tmp"));
    const auto audit = run_process({CERTAUDIT_BIN, dir / "counts", dir / "certs", "21", "40", "7"});
    EXPECT_EQ(audit.status, 0) << audit.err;
    // One index line and one line for each of the 20 n.
    EXPECT_EQ(std::count(audit.out.begin(), audit.out.end(), '\n'), 21) << audit.out;
}

// The stagetally command line on the built binary: exit status, exact
// standard error, and what is left on disk.
#include "support/count_reader.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {
// The binary's own path goes first as argv[0], so args holds just what a user would type after the
// program name.
ProcessResult stagetally(const std::vector<std::string>& args) {
    std::vector<std::string> argv{STAGETALLY_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

// Any entry counts, so a leftover a.bin.tmp fails this check as surely as a finished a.bin.
bool directory_is_empty(const std::string& dir) {
    return std::filesystem::is_empty(dir);
}
} // namespace

TEST(StagetallyCli, WrongArgumentCountPrintsUsage) {
    ScratchDir dir;
    // Exactly four arguments are accepted, so the cases are none, one too few and one too many.
    // The last carries valid numbers and a usable path, so a program that ignored the extra word
    // would leave a file behind.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"27", "21", "3"}, {"27", "21", "3", dir / "a.bin", "extra"}}) {
        const auto r = stagetally(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "usage: stagetally limit start alphabet output\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(directory_is_empty(dir.path()));
}

// The numbers stay text because the conversion is under test too: "12abc" converts to 12 and then
// fails the domain check, while "abc" has no leading digits and fails inside std::stoi.
struct RejectCase {
    std::vector<std::string> numbers; // limit, start, alphabet
    std::string message;
};

class StagetallyRejects : public testing::TestWithParam<RejectCase> {};

// Argument conversion is std::stoi (prefix digits, signed 32-bit range) and
// the domain is 21 <= start <= limit, alphabet >= 1, plus the bounds that keep
// the septet end (floor(limit/7)+1)*7 and 2*alphabet+5 inside 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, StagetallyRejects,
    testing::Values(RejectCase{{"27", "20", "3"}, "unsupported range"},
                    RejectCase{{"12abc", "21", "3"}, "unsupported range"},
                    RejectCase{{"abc", "21", "3"}, "stoi"}, RejectCase{{"", "21", "3"}, "stoi"},
                    RejectCase{{"27", "21", "x1"}, "stoi"},
                    RejectCase{{"2147483648", "21", "3"}, "stoi"},
                    RejectCase{{"27", "-2147483649", "3"}, "stoi"},
                    RejectCase{{"21", "2147483647", "3"}, "unsupported range"},
                    RejectCase{{"20", "21", "3"}, "unsupported range"},
                    RejectCase{{"27", "21", "0"}, "unsupported range"},
                    RejectCase{{"27", "21", "-4"}, "unsupported range"},
                    RejectCase{{"2147483646", "21", "1"}, "unsupported range"},
                    RejectCase{{"27", "21", "1073741822"}, "unsupported range"}));

TEST_P(StagetallyRejects, BeforeCreatingAnything) {
    ScratchDir dir;
    // Copied because GetParam() returns a const reference and the output path still has to be
    // appended. That path is usable, which leaves the numbers as the reason for the failure.
    auto args = GetParam().numbers;
    args.push_back(dir / "a.bin");
    const auto r = stagetally(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: " + GetParam().message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(directory_is_empty(dir.path()));
}

TEST(StagetallyCli, SummaryLineAndHeader) {
    ScratchDir dir;
    // std::stoi skips the leading blank and accepts the plus sign, so the limit is 27. With
    // alphabet 3 the effective start is max(21, 2*3+5) = 21, and n = 21 to 27 gives the seven
    // records of the summary.
    const auto r = stagetally({" +27", "21", "3", dir / "a.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string head = "{\"alphabet\":3,\"records\":7,\"seconds\":";
    // Both checks must end the test on failure: the slice after them subtracts these lengths from
    // r.out.size(), which would wrap around on a shorter string.
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    ASSERT_EQ(r.out.substr(r.out.size() - 2), "}\n");
    const std::string seconds = r.out.substr(head.size(), r.out.size() - head.size() - 2);
    // Digits, point, sign and exponent are allowed, so inf, nan or a further field after a comma
    // fails. An empty slice would pass here but make std::stod throw.
    EXPECT_EQ(seconds.find_first_not_of("0123456789.e+-"), std::string::npos) << seconds;
    EXPECT_GE(std::stod(seconds), 0.0);
    const std::string bytes = read_bytes(dir / "a.bin");
    EXPECT_EQ(bytes.substr(0, 24), count_header(27, 21, 3));
    EXPECT_FALSE(path_exists(dir / "a.bin.tmp"));
}

// For limit 30, start 21 and alphabet 9 the effective start is 2*9+5 = 23, so n = 23 to 30 gives 8
// records. For limit 22 and alphabet 10 it is 25, past the limit, and nothing follows the header.
struct RangeCase {
    std::string limit, start, alphabet;
    std::uint32_t first_n; // first record's n; 0 for a header-only file
    std::size_t records;
};

class StagetallyRanges : public testing::TestWithParam<RangeCase> {};

// Effective start max(start, 2a+5) (start for a = 1); the septet end decides
// how many septets run, the filter which records are written.
INSTANTIATE_TEST_SUITE_P(
    Table, StagetallyRanges,
    testing::Values(RangeCase{"21", "21", "1", 21, 1}, RangeCase{"21", "21", "8", 21, 1},
                    RangeCase{"27", "21", "2", 21, 7}, RangeCase{"28", "21", "2", 21, 8},
                    RangeCase{"22", "21", "10", 0, 0}, RangeCase{"30", "21", "20", 0, 0},
                    RangeCase{"30", "21", "9", 23, 8}, RangeCase{"34", "21", "12", 29, 6},
                    RangeCase{"40", "33", "1", 33, 8}, RangeCase{"40", "33", "12", 33, 8}));

TEST_P(StagetallyRanges, RecordsWritten) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto r = stagetally({c.limit, c.start, c.alphabet, dir / "a.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing comma pins the whole number; without it an expected 8 would also match 80.
    EXPECT_NE(r.out.find("\"records\":" + std::to_string(c.records) + ","), std::string::npos);
    const auto f = parse_count_file(dir / "a.bin");
    EXPECT_EQ(f.magic, "TQ8COUNT");
    EXPECT_EQ(f.version, 1u);
    EXPECT_EQ(f.limit, std::stoul(c.limit));
    EXPECT_EQ(f.start, std::stoul(c.start)); // the requested start, not the effective one
    EXPECT_EQ(f.alphabet, std::stoul(c.alphabet));
    ASSERT_EQ(f.records.size(), c.records);
    // Records have no gaps in n, so the first n and the index determine every later one.
    for (std::size_t i = 0; i < f.records.size(); ++i)
        EXPECT_EQ(f.records[i].first, c.first_n + i);
    if (c.records == 0) {
        EXPECT_EQ(read_bytes(dir / "a.bin").size(), 24u);
    }
}

TEST(StagetallyCli, MissingDirectoryCannotOpenTemporaryOutput) {
    ScratchDir dir;
    // The temporary is opened beside the output, so a missing parent directory fails at the open;
    // the final check shows the parent is not created on demand.
    const auto r = stagetally({"27", "21", "3", dir / "missing/a.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: cannot open temporary output\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(directory_is_empty(dir.path()));
}

TEST(StagetallyCli, UnopenableTemporaryLeavesOldOutputUntouched) {
    ScratchDir dir;
    write_bytes(dir / "a.bin", "previous");
    // A directory already holding the temporary's name makes the open fail whatever the user's
    // permissions are.
    std::filesystem::create_directory(dir / "a.bin.tmp");
    const auto r = stagetally({"27", "21", "3", dir / "a.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: cannot open temporary output\n");
    EXPECT_EQ(read_bytes(dir / "a.bin"), "previous");
}

TEST(StagetallyCli, RenameOverDirectoryFailsAndKeepsCompleteTemporary) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "a.bin");
    write_bytes(dir / "a.bin/inside", "x"); // a non-empty directory cannot be replaced
    const auto r = stagetally({"28", "21", "2", dir / "a.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: rename failure\n");
    EXPECT_EQ(r.out, "");
    // Limit 28 takes n = 28 from a second septet, so finding 8 records ending in 820 shows that
    // both septets were written out before the rename was tried.
    const auto f = parse_count_file(dir / "a.bin.tmp");
    ASSERT_EQ(f.records.size(), 8u);
    EXPECT_EQ(f.records.back().second, 820);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a.bin"));
}

TEST(StagetallyCli, SuccessReplacesAnExistingOutput) {
    ScratchDir dir;
    // The old text has 47 bytes and the new file 33: 24 of header, then 4 + 4 + 1 for the record
    // of 196. Writing over the old file without truncating it would leave 14 stale bytes.
    write_bytes(dir / "a.bin", "previous contents that are longer than a header");
    const auto r = stagetally({"21", "21", "2", dir / "a.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto f = parse_count_file(dir / "a.bin");
    ASSERT_EQ(f.records.size(), 1u);
    EXPECT_EQ(f.records[0].second, 196);
}

TEST(StagetallyCli, RelativeOutputPathInWorkingDirectory) {
    ScratchDir dir;
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process and the child inherits it. A bare file
    // name has no directory part, which is the case tried here.
    std::filesystem::current_path(dir.path());
    const auto r = stagetally({"21", "21", "2", "a.bin"});
    // Restored before the first ASSERT, which returns from the test on failure and would leave
    // later tests in the scratch directory.
    std::filesystem::current_path(cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_count_file(dir / "a.bin").records.size(), 1u);
}

namespace {
// Environment that preloads the sync shim into the child and names its log file. Passing "file" or
// "dir" as fail selects which fsync is to fail.
std::vector<std::string> shim_env(const std::string& log, const std::string& fail = "") {
    // The ASan option stops AddressSanitizer from refusing to start because a preloaded library
    // comes ahead of its runtime.
    std::vector<std::string> env{"LD_PRELOAD=" SYNC_SHIM_LIB, "TALLY_SHIM_LOG=" + log,
                                 "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (!fail.empty())
        env.push_back("TALLY_SHIM_FAIL_FSYNC=" + fail);
    return env;
}
} // namespace

// The file's data reaches stable storage before the rename publishes it, and
// the directory entry after it.
TEST(StagetallyDurability, SyncFileRenameSyncDirectory) {
    ScratchDir dir;
    const std::string log = dir / "calls.log";
    const auto r = run_process({STAGETALLY_BIN, "27", "21", "2", dir / "a.bin"}, shim_env(log));
    ASSERT_EQ(r.status, 0) << r.err;
    // The shim logs fsync targets by resolved path but rename arguments as the program passed
    // them, so the two spellings differ when the scratch path contains a symbolic link.
    const std::string real_dir = std::filesystem::canonical(dir.path()).string();
    // Comparing the whole log fixes the order and also rules out additional logged calls.
    EXPECT_EQ(read_bytes(log), "fsync " + real_dir + "/a.bin.tmp\n" + "rename " +
                                   (dir / "a.bin.tmp") + " " + (dir / "a.bin") + "\n" + "fsync " +
                                   real_dir + "\n");
}

TEST(StagetallyDurability, FailedFileSyncIsAnOutputFailure) {
    ScratchDir dir;
    write_bytes(dir / "a.bin", "previous");
    // The file sync comes before the rename, so its failure must leave the old output in place and
    // the temporary unrenamed.
    const auto r = run_process({STAGETALLY_BIN, "27", "21", "2", dir / "a.bin"},
                               shim_env(dir / "calls.log", "file"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: output failure\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_bytes(dir / "a.bin"), "previous"); // never published
    EXPECT_TRUE(path_exists(dir / "a.bin.tmp"));
}

TEST(StagetallyDurability, FailedDirectorySyncIsAnOutputFailure) {
    ScratchDir dir;
    // The directory sync follows the rename, so status 1 here does not imply that the output path
    // is unchanged.
    const auto r = run_process({STAGETALLY_BIN, "27", "21", "2", dir / "a.bin"},
                               shim_env(dir / "calls.log", "dir"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: output failure\n");
    EXPECT_EQ(r.out, "");
}

// The built plaintally binary: usage, argument and domain failures, the
// files it leaves behind, and the counts of small worked runs.
#include "support/count_reader.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string plaintally = PLAINTALLY_BIN;

// The vector is taken by value, so putting the program path in front changes this copy and not the
// caller's list. Callers pass just what follows the program name.
ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), plaintally);
    return run_process(args);
}

// {"alphabet":A,"records":R,"seconds":S}\n with S a nonnegative number.
bool summary_matches(const std::string& out, std::uint32_t alphabet, std::uint32_t records) {
    // The expected text is built from the numbers and compared byte for byte, so spacing and field
    // order count too. For alphabet 2 and 7 records the head is
    // {"alphabet":2,"records":7,"seconds": and the number follows at once.
    const std::string head = "{\"alphabet\":" + std::to_string(alphabet) +
                             ",\"records\":" + std::to_string(records) + ",\"seconds\":";
    const std::string tail = "}\n";
    // The size test must come first: it makes out.size() - tail.size() free of unsigned wrap, and
    // it keeps head and tail from overlapping. With <= an output that has no character between the
    // two is refused as well.
    if (out.size() <= head.size() + tail.size() || out.compare(0, head.size(), head) != 0 ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string seconds = out.substr(head.size(), out.size() - head.size() - tail.size());
    char* end = nullptr;
    // strtod stops at the first character it cannot read, so reaching the terminator means the
    // whole middle part is a number. When nothing converts, end stays at the start of a text that
    // the size test has shown to be nonempty, and the check fails. A nan fails too, since it does
    // not compare >= 0.
    const double value = std::strtod(seconds.c_str(), &end);
    return *end == '\0' && value >= 0;
}

// The parameter is how many arguments follow the program name.
class WrongArgumentCount : public ::testing::TestWithParam<int> {};

TEST_P(WrongArgumentCount, PrintsUsageAndExits2) {
    ScratchDir dir;
    // The first four entries are a complete good command line, so a count below four is a good run
    // cut short and a count above four is a good run with something added.
    const std::vector<std::string> all{"27", "21", "2", dir / "out.bin", "extra", "more"};
    const std::vector<std::string> args(all.begin(), all.begin() + GetParam());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: plaintally limit start alphabet output\n");
    EXPECT_EQ(r.out, "");
    // With 5 or 6 arguments the output path is on the command line, so these two checks show that
    // the count is refused before that path is used.
    EXPECT_FALSE(path_exists(dir / "out.bin"));
    EXPECT_FALSE(path_exists(dir / "out.bin.tmp"));
}

// 4 is left out because it is the accepted count; the other tests run with it.
INSTANTIATE_TEST_SUITE_P(Counts, WrongArgumentCount, ::testing::Values(0, 1, 3, 5, 6));

// The message is held without the "ERROR: " prefix and the newline, which the test adds before it
// compares the whole of standard error.
struct FailureCase {
    const char* what;
    std::vector<std::string> numbers; // limit, start, alphabet
    const char* message;
};

class EarlyFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EarlyFailure, ReportsAndCreatesNothing) {
    const FailureCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = c.numbers;
    // The output path is the fourth argument, after the three numbers, so every row fails on its
    // numbers alone while the path itself could be written.
    args.push_back(dir / "out.bin");
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, std::string("ERROR: ") + c.message + "\n") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_FALSE(path_exists(dir / "out.bin")) << c.what;
    // A run that fails as late as the rename leaves its temporary output behind. Finding none here
    // places the failure before that stage.
    EXPECT_FALSE(path_exists(dir / "out.bin.tmp")) << c.what;
}

// The domain conditions and their unsigned readings (-1 is 2^32 - 1 after
// the cut), the wrapping edges (2a + 5 past 2^32 - 1; the loop bound of
// limit 4294967285 past it), and texts strtoul cannot read.
INSTANTIATE_TEST_SUITE_P(
    Table, EarlyFailure,
    ::testing::Values(
        FailureCase{"start 20", {"30", "20", "3"}, "bad replay domain"},
        FailureCase{"alphabet 0", {"30", "21", "0"}, "bad replay domain"},
        FailureCase{"limit below start", {"29", "30", "3"}, "bad replay domain"},
        FailureCase{"limit 12abc", {"12abc", "21", "3"}, "bad replay domain"},
        FailureCase{"start -1 is above every limit", {"30", "-1", "3"}, "bad replay domain"},
        FailureCase{"alphabet 2^32 is 0", {"30", "21", "4294967296"}, "bad replay domain"},
        FailureCase{"2a+5 wraps", {"30", "21", "2147483646"}, "bad replay domain"},
        FailureCase{"loop bound wraps", {"4294967285", "21", "1"}, "bad replay domain"},
        FailureCase{"limit -1", {"-1", "21", "1"}, "bad replay domain"},
        FailureCase{"limit abc", {"abc", "21", "3"}, "stoul"},
        FailureCase{"start abc", {"30", "abc", "3"}, "stoul"},
        FailureCase{"alphabet abc", {"30", "21", "abc"}, "stoul"},
        FailureCase{"empty", {"30", "", "3"}, "stoul"},
        FailureCase{"above 2^64 - 1", {"18446744073709551616", "21", "3"}, "stoul"},
        FailureCase{"conversion before validation", {"abc", "20", "0"}, "stoul"}));

// numbers is the text put on the command line, while limit, start and alphabet are the values
// after reading it. " +30" must come back from the header as 30. A row without records sets
// first_n to 0, and the record loop then never reads it.
struct RunCase {
    const char* what;
    std::vector<std::string> numbers;
    std::uint32_t limit, start, alphabet; // as the header must carry them
    std::uint32_t first_n;                // first record, when there is one
    std::uint32_t records;
};

class EdgeRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(EdgeRuns, WriteTheExpectedRecordRange) {
    const RunCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = c.numbers;
    args.push_back(dir / "out.bin");
    const ProcessResult r = run(args);
    // A failed run may leave no file to parse, so the test stops here and shows the program's own
    // error text.
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(summary_matches(r.out, c.alphabet, c.records)) << c.what << ": " << r.out;
    EXPECT_FALSE(path_exists(dir / "out.bin.tmp"));
    const ParsedCountFile f = parse_count_file(dir / "out.bin");
    EXPECT_EQ(f.magic, "TQ8COUNT");
    EXPECT_EQ(f.version, 1u);
    EXPECT_EQ(f.limit, c.limit);
    EXPECT_EQ(f.start, c.start);
    EXPECT_EQ(f.alphabet, c.alphabet);
    // The count is settled before the loop, which then checks that the n run upward without a gap.
    // For "a 9 starts at 23" the eight records must be n = 23, 24, ..., 30.
    ASSERT_EQ(f.records.size(), c.records) << c.what;
    for (std::size_t i = 0; i < f.records.size(); ++i) {
        EXPECT_EQ(f.records[i].first, c.first_n + i) << c.what;
        // The exact counts are checked in the worked runs below. Here it is enough that they are
        // positive, as the division refuses a count of zero or less.
        EXPECT_GT(f.records[i].second, 0) << c.what;
    }
    if (c.records == 0) {
        // A run without records still publishes a file, made of the header alone: 8 bytes of magic
        // and four 4-byte words (version, limit, start, alphabet), 24 bytes in all.
        EXPECT_EQ(read_bytes(dir / "out.bin").size(), 24u) << c.what;
    }
}

// Record ranges from the effective start max(start, 2a + 5) (start for
// a = 1) to limit; the header keeps the start as read (2^32 + 21 reads 21).
INSTANTIATE_TEST_SUITE_P(
    Table, EdgeRuns,
    ::testing::Values(
        RunCase{"one record, a 1", {"21", "21", "1"}, 21, 21, 1, 21, 1},
        RunCase{"one record, a 8", {"21", "21", "8"}, 21, 21, 8, 21, 1},
        RunCase{"one septet", {"27", "21", "3"}, 27, 21, 3, 21, 7},
        RunCase{"second septet writes only 28", {"28", "21", "3"}, 28, 21, 3, 21, 8},
        RunCase{"a 10: evaluated, nothing passes", {"22", "21", "10"}, 22, 21, 10, 0, 0},
        RunCase{"a 20: nothing evaluated", {"30", "21", "20"}, 30, 21, 20, 0, 0},
        RunCase{"a 9 starts at 23", {"30", "21", "9"}, 30, 21, 9, 23, 8},
        RunCase{"a 12 starts at 29, header keeps 21", {"35", "21", "12"}, 35, 21, 12, 29, 7},
        RunCase{"30abc reads 30", {"30abc", "21", "4"}, 30, 21, 4, 21, 10},
        RunCase{"start 2^32 + 21 reads 21", {"30", "4294967317", "4"}, 30, 21, 4, 21, 10},
        RunCase{"signs and spaces", {" +30", "+22", " 4"}, 30, 22, 4, 22, 9},
        RunCase{"start inside a septet", {"40", "33", "2"}, 40, 33, 2, 33, 8}));

// Compares the whole file byte for byte, so the header, the record order, the length fields and
// the magnitudes are all fixed at once.
TEST(WorkedRuns, AlphabetTwoLimit27IsThe91ByteFile) {
    // Worked: header and seven records holding 196, 210, 238, 286, 361, 471, 624.
    ScratchDir dir;
    const ProcessResult r = run({"27", "21", "2", dir / "out.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = count_header(27, 21, 2);
    const long counts[7] = {196, 210, 238, 286, 361, 471, 624};
    for (std::uint32_t i = 0; i < 7; ++i)
        expected += count_record(21 + i, counts[i]);
    // Checks the expectation itself before it is used. A record is 8 bytes plus its magnitude:
    // 196, 210 and 238 fit one byte (3 * 9 = 27) and the other four counts need two (4 * 10 = 40),
    // so 24 + 27 + 40 = 91.
    ASSERT_EQ(expected.size(), 91u);
    EXPECT_EQ(read_bytes(dir / "out.bin"), expected);
}

TEST(WorkedRuns, AlphabetOneHoldsOnesOnly) {
    // Worked: every order count of alphabet 1 is 1.
    ScratchDir dir;
    const ProcessResult r = run({"60", "21", "1", dir / "out.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ParsedCountFile f = parse_count_file(dir / "out.bin");
    // For alphabet 1 the records begin at the start itself, so n = 21 .. 60 gives 60 - 21 + 1 = 40
    // records.
    ASSERT_EQ(f.records.size(), 40u);
    for (const auto& [n, value] : f.records)
        EXPECT_EQ(value, 1) << n;
}

TEST(Files, AMissingOutputDirectoryFailsAtTheEndAndLeavesNothing) {
    // The open is not checked: the run completes, the close reports it.
    ScratchDir dir;
    const ProcessResult r = run({"80", "21", "6", dir / "missing/out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: replay output failure\n");
    EXPECT_EQ(r.out, "");
    // The program must not create the missing directory to make the path valid.
    EXPECT_FALSE(path_exists(dir / "missing"));
    EXPECT_FALSE(path_exists(dir / "missing/out.bin.tmp"));
    EXPECT_FALSE(path_exists(dir / "missing/out.bin"));
}

TEST(Files, ARenameOntoADirectoryKeepsTheCompleteTemporaryOutput) {
    ScratchDir dir;
    // A regular file cannot be renamed onto a directory, so the run gets through all its writing
    // and fails at the last step.
    ASSERT_EQ(::mkdir((dir / "out.bin").c_str(), 0700), 0);
    const ProcessResult r = run({"30", "21", "3", dir / "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: replay rename failure\n");
    EXPECT_EQ(r.out, "");
    // The temporary output is the complete file of a good run.
    ScratchDir other;
    // The same numbers run in a second scratch directory give the reference bytes, so nothing has
    // to be worked out by hand here.
    ASSERT_EQ(run({"30", "21", "3", other / "out.bin"}).status, 0);
    EXPECT_EQ(read_bytes(dir / "out.bin.tmp"), read_bytes(other / "out.bin"));
}

TEST(Files, AnExistingOutputIsReplacedAndAStaleTemporaryOverwritten) {
    ScratchDir dir;
    write_bytes(dir / "out.bin", "stale output");
    // The stale file is far longer than the 91 bytes of the new one. If its old end survived, the
    // size check on the published file would show it.
    write_bytes(dir / "out.bin.tmp", std::string(5000, 'x'));
    ASSERT_EQ(run({"27", "21", "2", dir / "out.bin"}).status, 0);
    EXPECT_EQ(read_bytes(dir / "out.bin").size(), 91u);
    EXPECT_FALSE(path_exists(dir / "out.bin.tmp"));
}

TEST(Files, ABareOutputNameIsWrittenInTheWorkingDirectory) {
    // The directory synced after the rename is then ".".
    ScratchDir dir;
    // The exec replaces the shell, so the status and the error text are those of plaintally
    // itself. The && keeps it from running elsewhere when the cd fails.
    const ProcessResult r = run_process(
        {"/bin/sh", "-c", "cd '" + dir.path() + "' && exec '" + plaintally + "' 27 21 2 out.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "out.bin").size(), 91u);
}

// The published file must reach stable storage before its name does: the
// temporary output is fsynced before the rename and the directory after it.
// Only strace can watch that from outside; without it the test is skipped.
TEST(Files, SyncsTheFileBeforeTheRenameAndTheDirectoryAfter) {
    ScratchDir dir;
    // command -v exits with a nonzero status when the shell finds no strace.
    const ProcessResult probe = run_process({"/bin/sh", "-c", "command -v strace"});
    if (probe.status != 0)
        GTEST_SKIP() << "strace not installed";
    // strace writes here through -o, which keeps its trace apart from the program's standard
    // error. The trace is limited to opens, fsyncs and renames, and the order of its lines is the
    // evidence used below.
    const std::string log = dir / "trace";
    // LeakSanitizer cannot run under ptrace; leaks are checked by the other runs.
    const ProcessResult r = run_process({"/bin/sh", "-c",
                                         "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                         "detect_leaks=0\" exec strace -f -qq -o '" + log +
                                             "' -e trace=openat,fsync,rename,renameat,renameat2 '" +
                                             plaintally + "' 27 21 2 '" + dir.path() +
                                             "/out.bin'"});
    // Some systems forbid tracing, and that is a reason to skip. A failure that does not mention
    // ptrace goes on to the assertion and fails the test.
    if (r.status != 0 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "tracing not permitted: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    {
        // Splits the trace at its newlines, so that an index into lines stands for a moment in the
        // run: a smaller index is an earlier call.
        std::string text = read_bytes(log), line;
        for (char ch : text) {
            if (ch == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += ch;
            }
        }
    }
    // Gives the index of the first line at or after from that holds the needle, or lines.size()
    // when there is none. A search that starts at lines.size() returns it again, so searches can
    // be chained, and a missing step compares as later than every real one.
    const auto find = [&](const std::string& needle, std::size_t from) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(needle) != std::string::npos)
                return i;
        return lines.size();
    };
    // The descriptor that wrote the file (opened without truncation, never
    // through a link) is the one synced.
    const std::string tmp = "\"" + dir.path() + "/out.bin.tmp\"";
    const std::size_t open_tmp = find(tmp + ", O_WRONLY", 0);
    // The lines below index with open_tmp, so a trace without this open has to stop the test.
    ASSERT_LT(open_tmp, lines.size()) << read_bytes(log);
    EXPECT_NE(lines[open_tmp].find("O_NOFOLLOW"), std::string::npos) << lines[open_tmp];
    EXPECT_EQ(lines[open_tmp].find("O_TRUNC"), std::string::npos) << lines[open_tmp];
    // The search starts at the open of the temporary output, so an earlier fsync of something else
    // cannot stand in for this one.
    const std::size_t sync_tmp = find("fsync(", open_tmp);
    // This matches rename, renameat and renameat2 alike. It searches from the first line, so a
    // rename made too early is found and fails the order check.
    const std::size_t renamed = find("rename", 0);
    // The closing quote right after the directory path keeps this from matching a file inside that
    // directory.
    const std::size_t open_dir = find("\"" + dir.path() + "\", O_RDONLY", renamed);
    const std::size_t sync_dir = find("fsync(", open_dir);
    // The order wanted is fsync of the file, rename, open of the directory, fsync of the
    // directory. The last fsync is searched for from the directory's open, so the file's own fsync
    // cannot count twice.
    EXPECT_LT(sync_tmp, renamed) << read_bytes(log);
    EXPECT_LT(renamed, open_dir) << read_bytes(log);
    EXPECT_LT(sync_dir, lines.size()) << read_bytes(log);
    EXPECT_NE(lines[open_dir].find("O_DIRECTORY"), std::string::npos);
}

} // namespace

// The command line of both generators on their built binaries: usage,
// numbers they cannot read or must refuse, the summary line, and the records
// a range leaves in the count file. One table of cases over the two
// programs; where their readings differ (stoi against stoul and the low
// 32 bits) a case says which program it holds for.
#include "generators/generator_runs.hpp"
#include "support/count_reader.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

ProcessResult run(const Generator& g, std::vector<std::string> args) {
    args.insert(args.begin(), g.binary);
    return run_process(args);
}

// {"alphabet":A,"records":R,"seconds":S}\n with S a plain nonnegative
// number ("inf" and "nan" are not).
testing::AssertionResult summary_matches(const std::string& out, std::uint32_t alphabet,
                                         std::size_t records) {
    const std::string head = "{\"alphabet\":" + std::to_string(alphabet) +
                             ",\"records\":" + std::to_string(records) + ",\"seconds\":";
    const std::string tail = "}\n";
    if (out.size() <= head.size() + tail.size() || out.compare(0, head.size(), head) != 0 ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
        return testing::AssertionFailure() << "summary line " << out;
    const std::string seconds = out.substr(head.size(), out.size() - head.size() - tail.size());
    char* end = nullptr;
    const double value = std::strtod(seconds.c_str(), &end);
    if (seconds.find_first_not_of("0123456789.e+-") != std::string::npos || *end != '\0' ||
        !(value >= 0))
        return testing::AssertionFailure() << "seconds " << seconds;
    return testing::AssertionSuccess();
}

struct CountCase {
    const char* name;
    int arguments; // how many of limit, start, alphabet, output, extra, more
    RunFor run_for;
};

class WrongArgumentCount : public testing::TestWithParam<std::tuple<Generator, CountCase>> {};

TEST_P(WrongArgumentCount, PrintsUsageAndCreatesNothing) {
    const auto& [g, c] = GetParam();
    ScratchDir dir;
    const std::vector<std::string> all{"27", "21", "2", dir / "out.bin", "extra", "more"};
    const ProcessResult r = run(g, {all.begin(), all.begin() + c.arguments});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, g.usage);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Table, WrongArgumentCount,
                         testing::ValuesIn(generator_cases(std::vector<CountCase>{
                             {"none", 0, RunFor::both},
                             {"one", 1, RunFor::both},
                             {"three", 3, RunFor::both},
                             {"five", 5, RunFor::both},
                             {"six", 6, RunFor::both}})),
                         GeneratorCaseName());

// Which failure a command line ends with: numbers outside the domain, or a
// number the conversion cannot read.
enum class Refusal { domain, conversion };

struct RejectCase {
    const char* name;
    std::vector<std::string> numbers; // limit, start, alphabet
    Refusal stagetally, plaintally;
    RunFor run_for;
};

class EarlyFailure : public testing::TestWithParam<std::tuple<Generator, RejectCase>> {};

TEST_P(EarlyFailure, ReportsAndCreatesNothing) {
    const auto& [g, c] = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = c.numbers;
    args.push_back(dir / "out.bin");
    const ProcessResult r = run(g, args);
    const Refusal refusal = g.program == Program::stagetally ? c.stagetally : c.plaintally;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: " +
                         (refusal == Refusal::domain ? g.domain_failure : g.conversion_failure) +
                         "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The domain is 21 <= start <= limit, alphabet >= 1, with the septet end
// and 2a + 5 inside 32 bits (signed for stagetally, unsigned for
// plaintally). stagetally converts with std::stoi (a prefix of digits, the
// signed 32-bit range); plaintally with std::stoul and keeps the low 32
// bits, so that -1 is 2^32 - 1 and 2^32 is 0. A conversion fails before
// the domain is looked at. Cases a program would accept and run for hours
// (a limit or an alphabet near 2^31 for plaintally) are stagetally's only.
const std::vector<RejectCase> reject_cases{
    {"start_20", {"30", "20", "3"}, Refusal::domain, Refusal::domain, RunFor::both},
    {"alphabet_0", {"30", "21", "0"}, Refusal::domain, Refusal::domain, RunFor::both},
    {"limit_below_start", {"29", "30", "3"}, Refusal::domain, Refusal::domain, RunFor::both},
    {"limit_20", {"20", "21", "3"}, Refusal::domain, Refusal::domain, RunFor::both},
    {"limit_12abc", {"12abc", "21", "3"}, Refusal::domain, Refusal::domain, RunFor::both},
    {"start_above_limit", {"21", "2147483647", "3"}, Refusal::domain, Refusal::domain,
     RunFor::both},
    {"start_minus_1", {"30", "-1", "3"}, Refusal::domain, Refusal::domain, RunFor::both},
    {"limit_minus_1", {"-1", "21", "1"}, Refusal::domain, Refusal::domain, RunFor::both},
    {"alphabet_minus_4", {"27", "21", "-4"}, Refusal::domain, Refusal::domain, RunFor::both},
    {"twice_alphabet_plus_5_wraps", {"30", "21", "2147483646"}, Refusal::domain,
     Refusal::domain, RunFor::both},
    {"alphabet_2_32", {"30", "21", "4294967296"}, Refusal::conversion, Refusal::domain,
     RunFor::both},
    {"loop_bound_wraps", {"4294967285", "21", "1"}, Refusal::conversion, Refusal::domain,
     RunFor::both},
    {"start_below_int_range", {"27", "-2147483649", "3"}, Refusal::conversion, Refusal::domain,
     RunFor::both},
    {"limit_abc", {"abc", "21", "3"}, Refusal::conversion, Refusal::conversion, RunFor::both},
    {"start_abc", {"30", "abc", "3"}, Refusal::conversion, Refusal::conversion, RunFor::both},
    {"alphabet_abc", {"30", "21", "abc"}, Refusal::conversion, Refusal::conversion,
     RunFor::both},
    {"alphabet_x1", {"27", "21", "x1"}, Refusal::conversion, Refusal::conversion, RunFor::both},
    {"limit_empty", {"", "21", "3"}, Refusal::conversion, Refusal::conversion, RunFor::both},
    {"start_empty", {"30", "", "3"}, Refusal::conversion, Refusal::conversion, RunFor::both},
    {"above_2_64", {"18446744073709551616", "21", "3"}, Refusal::conversion,
     Refusal::conversion, RunFor::both},
    {"conversion_before_validation", {"abc", "20", "0"}, Refusal::conversion,
     Refusal::conversion, RunFor::both},
    {"limit_2_31", {"2147483648", "21", "3"}, Refusal::conversion, Refusal::conversion,
     RunFor::stagetally},
    {"start_2_32_plus_21", {"30", "4294967317", "4"}, Refusal::conversion, Refusal::conversion,
     RunFor::stagetally},
    {"septet_end_past_int_range", {"2147483646", "21", "1"}, Refusal::domain, Refusal::domain,
     RunFor::stagetally},
    {"alphabet_start_past_int_range", {"27", "21", "1073741822"}, Refusal::domain,
     Refusal::domain, RunFor::stagetally},
};

INSTANTIATE_TEST_SUITE_P(Table, EarlyFailure, testing::ValuesIn(generator_cases(reject_cases)),
                         GeneratorCaseName());

struct RangeCase {
    const char* name;
    std::vector<std::string> numbers;
    std::uint32_t limit, start, alphabet; // as the header must carry them
    std::uint32_t first_n;                // first record's n; 0 for a header-only file
    std::size_t records;
    RunFor run_for;
};

class EdgeRuns : public testing::TestWithParam<std::tuple<Generator, RangeCase>> {};

TEST_P(EdgeRuns, WriteTheExpectedRecordRange) {
    const auto& [g, c] = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = c.numbers;
    args.push_back(dir / "out.bin");
    const ProcessResult r = run(g, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(summary_matches(r.out, c.alphabet, c.records));
    EXPECT_FALSE(path_exists(dir / "out.bin.tmp"));
    const ParsedCountFile f = parse_count_file(dir / "out.bin");
    EXPECT_EQ(f.magic, "TQ8COUNT");
    EXPECT_EQ(f.version, 1u);
    EXPECT_EQ(f.limit, c.limit);
    EXPECT_EQ(f.start, c.start); // the requested start, not the effective one
    EXPECT_EQ(f.alphabet, c.alphabet);
    ASSERT_EQ(f.records.size(), c.records);
    for (std::size_t i = 0; i < f.records.size(); ++i) {
        EXPECT_EQ(f.records[i].first, c.first_n + i);
        EXPECT_GT(f.records[i].second, 0) << f.records[i].first;
    }
    if (c.records == 0) {
        EXPECT_EQ(read_bytes(dir / "out.bin").size(), 24u);
    }
}

// Records from the effective start max(start, 2a + 5) (start for a = 1) to
// the limit: the septet end decides how many septets are evaluated, the
// filter which records are written. Both conversions take leading blanks,
// a sign and a prefix of digits; only stoul reads 2^32 + 21 (as 21).
INSTANTIATE_TEST_SUITE_P(
    Table, EdgeRuns,
    testing::ValuesIn(generator_cases(std::vector<RangeCase>{
        {"one_record_a1", {"21", "21", "1"}, 21, 21, 1, 21, 1, RunFor::both},
        {"one_record_a8", {"21", "21", "8"}, 21, 21, 8, 21, 1, RunFor::both},
        {"one_septet_a2", {"27", "21", "2"}, 27, 21, 2, 21, 7, RunFor::both},
        {"one_septet_a3", {"27", "21", "3"}, 27, 21, 3, 21, 7, RunFor::both},
        {"second_septet_writes_only_28_a2", {"28", "21", "2"}, 28, 21, 2, 21, 8, RunFor::both},
        {"second_septet_writes_only_28_a3", {"28", "21", "3"}, 28, 21, 3, 21, 8, RunFor::both},
        {"a10_evaluated_nothing_passes", {"22", "21", "10"}, 22, 21, 10, 0, 0, RunFor::both},
        {"a20_nothing_evaluated", {"30", "21", "20"}, 30, 21, 20, 0, 0, RunFor::both},
        {"a9_starts_at_23", {"30", "21", "9"}, 30, 21, 9, 23, 8, RunFor::both},
        {"a12_starts_at_29_limit_34", {"34", "21", "12"}, 34, 21, 12, 29, 6, RunFor::both},
        {"a12_starts_at_29_limit_35", {"35", "21", "12"}, 35, 21, 12, 29, 7, RunFor::both},
        {"start_inside_a_septet_a1", {"40", "33", "1"}, 40, 33, 1, 33, 8, RunFor::both},
        {"start_inside_a_septet_a2", {"40", "33", "2"}, 40, 33, 2, 33, 8, RunFor::both},
        {"start_inside_a_septet_a12", {"40", "33", "12"}, 40, 33, 12, 33, 8, RunFor::both},
        {"limit_30abc", {"30abc", "21", "4"}, 30, 21, 4, 21, 10, RunFor::both},
        {"signs_and_blanks", {" +30", "+22", " 4"}, 30, 22, 4, 22, 9, RunFor::both},
        {"blank_plus_limit_27", {" +27", "21", "3"}, 27, 21, 3, 21, 7, RunFor::both},
        {"start_2_32_plus_21", {"30", "4294967317", "4"}, 30, 21, 4, 21, 10,
         RunFor::plaintally}})),
    GeneratorCaseName());

struct WorkedCase {
    const char* name;
    std::vector<std::string> numbers;
    std::string bytes; // the whole count file
    RunFor run_for;
};

std::string worked_file(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet,
                        std::uint32_t first_n, const std::vector<long>& counts) {
    std::string bytes = count_header(limit, start, alphabet);
    for (std::size_t i = 0; i < counts.size(); ++i)
        bytes += count_record(first_n + static_cast<std::uint32_t>(i), counts[i]);
    return bytes;
}

class WorkedRuns : public testing::TestWithParam<std::tuple<Generator, WorkedCase>> {};

TEST_P(WorkedRuns, WriteTheWorkedFileByteForByte) {
    const auto& [g, c] = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = c.numbers;
    args.push_back(dir / "out.bin");
    const ProcessResult r = run(g, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "out.bin"), c.bytes);
}

// Worked values: the order counts of alphabet 2 from n = 21 are 196, 210,
// 238, 286, 361, 471, 624, 820 (limit 27 gives the 91-byte file); every
// order count of alphabet 1 is 1.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkedRuns,
    testing::ValuesIn(generator_cases(std::vector<WorkedCase>{
        {"a2_limit_27_is_91_bytes", {"27", "21", "2"},
         worked_file(27, 21, 2, 21, {196, 210, 238, 286, 361, 471, 624}), RunFor::both},
        {"a2_limit_28", {"28", "21", "2"},
         worked_file(28, 21, 2, 21, {196, 210, 238, 286, 361, 471, 624, 820}), RunFor::both},
        {"a1_holds_ones_only", {"60", "21", "1"},
         worked_file(60, 21, 1, 21, std::vector<long>(40, 1)), RunFor::both}})),
    GeneratorCaseName());

TEST(WorkedFile, AlphabetTwoLimit27Is91Bytes) {
    EXPECT_EQ(worked_file(27, 21, 2, 21, {196, 210, 238, 286, 361, 471, 624}).size(), 91u);
}

} // namespace

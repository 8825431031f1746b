// plaintally against the two other routes to the same counts: the files of
// stagetally, byte for byte, and the brute-force reference, record by record.
#include "reference/brute_counts.hpp"
#include "support/count_reader.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string plaintally = PLAINTALLY_BIN;
const std::string stagetally = STAGETALLY_BIN;

// The summary line without its timing: {"alphabet":A,"records":R,
std::string summary_head(const std::string& line) {
    return line.substr(0, line.find("\"seconds\":"));
}

struct Arguments {
    std::uint32_t limit, start, alphabet;
};

std::ostream& operator<<(std::ostream& out, const Arguments& a) {
    return out << "limit " << a.limit << " start " << a.start << " alphabet " << a.alphabet;
}

void expect_identical_files(const Arguments& a) {
    ScratchDir dir;
    const std::vector<std::string> numbers{std::to_string(a.limit), std::to_string(a.start),
                                           std::to_string(a.alphabet)};
    auto args = [&](const std::string& program, const std::string& output) {
        std::vector<std::string> v{program};
        v.insert(v.end(), numbers.begin(), numbers.end());
        v.push_back(output);
        return v;
    };
    const ProcessResult p = run_process(args(plaintally, dir / "plain.bin"));
    const ProcessResult s = run_process(args(stagetally, dir / "stage.bin"));
    ASSERT_EQ(p.status, 0) << a << ": " << p.err;
    ASSERT_EQ(s.status, 0) << a << ": " << s.err;
    const std::string plain = read_bytes(dir / "plain.bin");
    const std::string stage = read_bytes(dir / "stage.bin");
    EXPECT_GE(plain.size(), 24u) << a;
    EXPECT_TRUE(plain == stage) << a << ": files differ (" << plain.size() << " and "
                                << stage.size() << " bytes)";
    EXPECT_EQ(summary_head(p.out), summary_head(s.out)) << a;
}

class EveryAlphabetTo30 : public ::testing::TestWithParam<int> {};

TEST_P(EveryAlphabetTo30, MatchesStagetallyByteForByte) {
    expect_identical_files({80, 21, static_cast<std::uint32_t>(GetParam())});
}

INSTANTIATE_TEST_SUITE_P(Start21Limit80, EveryAlphabetTo30, ::testing::Range(1, 31));

class OtherArguments : public ::testing::TestWithParam<Arguments> {};

TEST_P(OtherArguments, MatchStagetallyByteForByte) { expect_identical_files(GetParam()); }

// Starts inside, at the edge of and past the first septets; the header keeps
// the start while the records begin at the effective start.
INSTANTIATE_TEST_SUITE_P(
    Starts, OtherArguments,
    ::testing::Values(Arguments{80, 22, 3}, Arguments{80, 27, 2}, Arguments{80, 28, 5},
                      Arguments{80, 40, 7}, Arguments{80, 63, 1}, Arguments{80, 80, 4},
                      Arguments{90, 50, 12}, Arguments{100, 35, 25}, Arguments{75, 33, 17},
                      Arguments{120, 99, 40}));

// The edge cases of the driver: alphabets whose effective start lies inside
// the first septet (9, 10) or past the first two (20), with limits at the
// end of the first septet (27), just past it (28) and at its start (21);
// plus the header-only runs.
INSTANTIATE_TEST_SUITE_P(
    Edges, OtherArguments,
    ::testing::Values(Arguments{21, 21, 9}, Arguments{27, 21, 9}, Arguments{28, 21, 9},
                      Arguments{21, 21, 10}, Arguments{27, 21, 10}, Arguments{28, 21, 10},
                      Arguments{21, 21, 20}, Arguments{27, 21, 20}, Arguments{28, 21, 20},
                      Arguments{22, 21, 10}, Arguments{30, 21, 20}, Arguments{30, 21, 9},
                      Arguments{21, 21, 1}, Arguments{21, 21, 8}));

class BruteForce : public ::testing::TestWithParam<Arguments> {};

TEST_P(BruteForce, RecordsEqualTheReference) {
    const Arguments& a = GetParam();
    ScratchDir dir;
    const ProcessResult p =
        run_process({plaintally, std::to_string(a.limit), std::to_string(a.start),
                     std::to_string(a.alphabet), dir / "plain.bin"});
    ASSERT_EQ(p.status, 0) << a << ": " << p.err;
    const ParsedCountFile f = parse_count_file(dir / "plain.bin");
    EXPECT_EQ(f.records, brute_count_records(a.limit, a.start, a.alphabet)) << a;
}

// A third route: the explicit transfer matrix and the septet numerators as
// direct sums over position pairs and triples.
INSTANTIATE_TEST_SUITE_P(Reference, BruteForce,
                         ::testing::Values(Arguments{55, 21, 1}, Arguments{55, 21, 2},
                                           Arguments{55, 21, 3}, Arguments{48, 21, 4},
                                           Arguments{48, 24, 5}, Arguments{41, 21, 6},
                                           Arguments{30, 21, 9}, Arguments{34, 21, 11}));

} // namespace

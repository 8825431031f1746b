// The counts stagetally writes, checked against worked values and against
// the brute-force reference, which shares no code with the generator.
#include "reference/brute_counts.hpp"
#include "support/count_reader.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

namespace {
// The file name depends on the alphabet alone, so a second call with the same alphabet and
// directory replaces the first file; each is parsed before returning. A failed run throws because
// ASSERT macros need a void function.
ParsedCountFile generate(const ScratchDir& dir, unsigned limit, unsigned start, unsigned alphabet) {
    const std::string out = dir / ("alphabet_" + std::to_string(alphabet) + ".bin");
    const auto r = run_process({STAGETALLY_BIN, std::to_string(limit), std::to_string(start),
                                std::to_string(alphabet), out});
    if (r.status != 0)
        throw std::runtime_error("stagetally failed: " + r.err);
    return parse_count_file(out);
}
} // namespace

TEST(StagetallyCounts, Alphabet2WorkedSeptetBytes) {
    ScratchDir dir;
    ASSERT_EQ(run_process({STAGETALLY_BIN, "28", "21", "2", dir / "a.bin"}).status, 0);
    // Worked septet 0 of alphabet 2, then n = 28 from septet 1.
    std::string expected = count_header(28, 21, 2);
    // Values up to 255 take one byte and the rest two, so the file has 24 + 3*9 + 5*10 = 101
    // bytes.
    const long counts[] = {196, 210, 238, 286, 361, 471, 624, 820};
    for (unsigned i = 0; i < 8; ++i)
        expected += count_record(21 + i, counts[i]);
    EXPECT_EQ(read_bytes(dir / "a.bin"), expected);
}

TEST(StagetallyCounts, Alphabet1IsOneEverywhere) {
    ScratchDir dir;
    const auto f = generate(dir, 120, 21, 1);
    // The effective start stays 21, so n = 21 to 120 gives 100 records.
    ASSERT_EQ(f.records.size(), 100u);
    for (std::size_t i = 0; i < f.records.size(); ++i) {
        EXPECT_EQ(f.records[i].first, 21 + i);
        EXPECT_EQ(f.records[i].second, 1) << "n=" << f.records[i].first;
    }
}

TEST(StagetallyCounts, TwoRunsAreByteIdentical) {
    ScratchDir dir;
    ASSERT_EQ(run_process({STAGETALLY_BIN, "50", "21", "7", dir / "a.bin"}).status, 0);
    // A separate name, as a second run to a.bin would replace the file it is compared with.
    ASSERT_EQ(run_process({STAGETALLY_BIN, "50", "21", "7", dir / "b.bin"}).status, 0);
    EXPECT_EQ(read_bytes(dir / "a.bin"), read_bytes(dir / "b.bin"));
}

class StagetallyAgainstBruteForce : public testing::TestWithParam<unsigned> {};

// testing::Range excludes its end, so 13 stops at alphabet 12.
INSTANTIATE_TEST_SUITE_P(Alphabets1To12, StagetallyAgainstBruteForce, testing::Range(1u, 13u));

TEST_P(StagetallyAgainstBruteForce, Start21Limit60) {
    const unsigned alphabet = GetParam();
    ScratchDir dir;
    const auto f = generate(dir, 60, 21, alphabet);
    const auto expected = brute_count_records(60, 21, alphabet);
    // Guards against two empty lists comparing equal. Even alphabet 12 starts at 2*12+5 = 29, well
    // below 60.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(f.records, expected);
}

// Other start values move the effective start but never the counts.
TEST(StagetallyAgainstBruteForce, LaterStarts) {
    // Alphabet 9 has its own minimum of 23, so start 22 is raised to it while 28 and 35 apply as
    // given.
    ScratchDir dir;
    for (unsigned alphabet : {1u, 3u, 9u})
        for (unsigned start : {22u, 28u, 35u})
            EXPECT_EQ(generate(dir, 47, start, alphabet).records,
                      brute_count_records(47, start, alphabet))
                << "alphabet " << alphabet << " start " << start;
}

// The count index on small hand-built count files: every defect a reader
// must reject, with its message, and the locations of accepted files.
#include "certaudit/count_index.hpp"

#include "expect_failure.hpp"
#include "support/count_reader.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace certaudit;

namespace {

// A distinct value per (alphabet, n); 300 * a + n needs two bytes.
mpz_class value_of(std::uint32_t a, std::uint32_t n) {
    return 300 * a + n;
}

std::uint32_t effective_start(std::uint32_t a, std::uint32_t start) {
    return a == 1 ? start : std::max(start, 2 * a + 5);
}

std::string records(std::uint32_t a, std::uint32_t from, std::uint32_t to) {
    std::string bytes;
    for (std::uint32_t n = from; n <= to; ++n)
        bytes += count_record(n, value_of(a, n));
    return bytes;
}

// A well-formed count file of alphabet a.
std::string good_file(std::uint32_t a, std::uint32_t limit = 23, std::uint32_t start = 21) {
    return count_header(limit, start, a) + records(a, effective_start(a, start), limit);
}

// Alphabets 1 .. 9 with start 21 and limit 23: enough for first_n .. last_n
// anywhere in 21 .. 23 (K(23) = 9).
void write_good_directory(const std::string& dir) {
    for (std::uint32_t a = 1; a <= 9; ++a)
        write_bytes(filename(dir, a), good_file(a));
}

std::string without_tail(std::string s, std::size_t k) {
    return s.substr(0, s.size() - k);
}

struct DefectCase {
    const char* name;
    std::uint32_t alphabet; // whose file is replaced
    bool remove;            // remove the file instead of replacing it
    std::string bytes;
    std::uint32_t first_n, last_n;
    std::string message; // "{path}" stands for the replaced file's path
};

void PrintTo(const DefectCase& c, std::ostream* os) {
    *os << c.name;
}

// Each file breaks exactly one rule of the count file layout or of the
// common domain; the message is the one the rule's check raises.
const DefectCase defect_cases[] = {
    {"missing_alphabet_1", 1, true, "", 21, 23, "cannot open count file: {path}"},
    {"missing_alphabet_3", 3, true, "", 21, 23, "cannot open count file: {path}"},
    {"empty_file", 3, false, "", 21, 23, "short count file"},
    {"file_of_23_bytes", 3, false, good_file(3).substr(0, 23), 21, 23, "short count file"},
    {"wrong_magic", 3, false, count_header(23, 21, 3, 1, "TQ8COUNX") + records(3, 21, 23), 21, 23,
     "bad count header"},
    {"version_2", 3, false, count_header(23, 21, 3, 2) + records(3, 21, 23), 21, 23,
     "bad count header"},
    {"copied_under_another_name", 3, false, good_file(4), 21, 23, "bad count header"},
    {"alphabet_1_start_above_first_n", 1, false, good_file(1, 23, 22), 21, 23,
     "inconsistent count domains"},
    {"alphabet_1_limit_below_last_n", 1, false, good_file(1, 22, 21), 21, 23,
     "inconsistent count domains"},
    {"later_file_larger_limit", 5, false, good_file(5, 24, 21), 21, 23,
     "inconsistent count domains"},
    {"later_file_other_start", 5, false, good_file(5, 23, 20), 21, 23,
     "inconsistent count domains"},
    {"header_only", 2, false, count_header(23, 21, 2), 21, 23, "truncated count word"},
    {"length_word_cut", 2, false, without_tail(good_file(2), 2 + 2), 21, 23,
     "truncated count word"},
    {"magnitude_past_end", 2, false, without_tail(good_file(2), 1), 21, 23,
     "noncanonical count record"},
    {"skipped_n", 2, false, count_header(23, 21, 2) + records(2, 21, 21) + records(2, 23, 23), 21,
     23, "noncanonical count record"},
    {"repeated_n", 2, false, count_header(23, 21, 2) + records(2, 21, 21) + records(2, 21, 23), 21,
     23, "noncanonical count record"},
    {"zero_length", 2, false,
     count_header(23, 21, 2) + records(2, 21, 21) + le32(22) + le32(0) + records(2, 23, 23), 21, 23,
     "noncanonical count record"},
    {"leading_zero_byte", 2, false,
     count_header(23, 21, 2) + records(2, 21, 21) + le32(22) + le32(3) +
         std::string("\0\x02\x6a", 3) + records(2, 23, 23),
     21, 23, "noncanonical count record"},
    {"extra_byte", 2, false, good_file(2) + std::string(1, '\0'), 21, 23, "count trailing bytes"},
    {"extra_record_after_limit", 2, false, good_file(2) + records(2, 24, 24), 21, 23,
     "count trailing bytes"},
    {"defect_below_first_n", 2, false,
     count_header(23, 21, 2) + le32(21) + le32(0) + records(2, 22, 23), 22, 23,
     "noncanonical count record"},
    {"defect_above_last_n", 2, false,
     count_header(23, 21, 2) + records(2, 21, 22) + le32(23) + le32(2) + std::string("\0\x05", 2),
     21, 22, "noncanonical count record"},
};

class CountFileDefect : public testing::TestWithParam<DefectCase> {};

TEST_P(CountFileDefect, FailsWithItsMessage) {
    const DefectCase& c = GetParam();
    ScratchDir dir;
    write_good_directory(dir.path());
    const std::string path = filename(dir.path(), c.alphabet);
    if (c.remove)
        std::remove(path.c_str());
    else
        write_bytes(path, c.bytes);
    std::string expected = c.message;
    if (const auto at = expected.find("{path}"); at != std::string::npos)
        expected.replace(at, 6, path);
    EXPECT_EQ(failure_of([&] { build_count_index(dir.path(), c.first_n, c.last_n); }), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CountFileDefect, testing::ValuesIn(defect_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CountIndex, LocatesEveryRecordOfTheRange) {
    ScratchDir dir;
    write_good_directory(dir.path());
    const CountIndex index = build_count_index(dir.path(), 21, 23);
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(located_counts(index), 8u + 8u + 9u);
    for (std::uint32_t n = 21; n <= 23; ++n) {
        ASSERT_EQ(index[n - 21].size(), slot_count(n));
        for (std::uint32_t a = 1; a <= slot_count(n); ++a) {
            // The bytes at the location are the magnitude written for (a, n).
            const Location loc = index[n - 21][a - 1];
            const std::string bytes = read_bytes(filename(dir.path(), a));
            EXPECT_EQ(bytes.substr(loc.offset, loc.length), big_endian_magnitude(value_of(a, n)))
                << "a=" << a << " n=" << n;
        }
    }
    // The first record of a file starts at byte 24; its magnitude 8 bytes later.
    EXPECT_EQ(index[0][0].offset, 32u);
    EXPECT_EQ(index[0][0].length, 2u);
}

TEST(CountIndex, RecordsOutsideTheRangeAreWalkedButNotIndexed) {
    ScratchDir dir;
    write_good_directory(dir.path());
    const CountIndex index = build_count_index(dir.path(), 22, 22);
    ASSERT_EQ(index.size(), 1u);
    // Record 22 of alphabet 1 follows record 21 (8 + 2 bytes) in the file.
    EXPECT_EQ(index[0][0].offset, 24u + 10u + 8u);
}

TEST(CountIndex, OpensOnlyTheAlphabetsOfTheRange) {
    ScratchDir dir;
    write_good_directory(dir.path());
    std::remove(filename(dir.path(), 9).c_str());              // K(22) = 8
    write_bytes(filename(dir.path(), 10), "not a count file"); // beyond K(23)
    const CountIndex index = build_count_index(dir.path(), 21, 21);
    EXPECT_EQ(located_counts(index), 8u);
    EXPECT_EQ(failure_of([&] { build_count_index(dir.path(), 21, 23); }),
              "cannot open count file: " + filename(dir.path(), 9));
}

TEST(CountIndex, DirectoryWithTrailingSlashIsAccepted) {
    ScratchDir dir;
    write_good_directory(dir.path());
    EXPECT_EQ(located_counts(build_count_index(dir.path() + "/", 21, 23)), 25u);
}

// A last_n far beyond the files is refused by alphabet 1's domain before the
// rows are sized; sizing them would take terabytes.
TEST(CountIndex, MistypedLastNFailsOnTheDomainBeforeSizing) {
    ScratchDir dir;
    write_good_directory(dir.path());
    EXPECT_EQ(failure_of([&] { build_count_index(dir.path(), 21, 1000000); }),
              "inconsistent count domains");
    std::remove(filename(dir.path(), 1).c_str());
    EXPECT_EQ(failure_of([&] { build_count_index(dir.path(), 21, 1000000); }),
              "cannot open count file: " + filename(dir.path(), 1));
}

// A header that claims a huge domain passes the domain test; the index
// that range would need cannot fit in memory and is refused as an
// allocation failure instead of being zero-filled page by page.
TEST(CountIndex, IndexBeyondMemoryFailsAsAnAllocationError) {
    ScratchDir dir;
    write_bytes(filename(dir.path(), 1), count_header(4294967295u, 21, 1));
    EXPECT_EQ(failure_of([&] { build_count_index(dir.path(), 21, 4000000000u); }),
              std::bad_alloc().what());
    EXPECT_EQ(failure_of([] { sized_count_index(21, 1000000); }), std::bad_alloc().what());
}

TEST(CountIndexWalk, EndsAtTheLargestLimit) {
    // Records for n = 2^32 - 2 and 2^32 - 1: a 32-bit n would wrap after the
    // last one and look for a record at n = 0 past the end of the file.
    const std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    const std::string file =
        count_header(top, top - 1, 1) + count_record(top - 1, 5) + count_record(top, 7);
    CountIndex index = sized_count_index(21, 21);
    EXPECT_EQ(failure_of([&] {
                  walk_count_records(Bytes(file.begin(), file.end()), 1, top - 1, top, 21, index);
              }),
              "(no failure)");
}

TEST(CountIndexWalk, RowWithoutAnEntryForTheAlphabetIsRejected) {
    const std::string file = good_file(1);
    CountIndex index(1); // a row for n = 21 with no entries
    EXPECT_EQ(failure_of([&] {
                  walk_count_records(Bytes(file.begin(), file.end()), 1, 21, 23, 21, index);
              }),
              "unexpected alphabet in numerator domain");
}

TEST(CountIndexWalk, UnlocatedEntryIsReported) {
    CountIndex index = sized_count_index(21, 22);
    for (auto& row : index)
        for (auto& entry : row)
            entry = Location{100, 1};
    EXPECT_EQ(failure_of([&] { check_all_located(index); }), "(no failure)");
    index[1][7].length = 0;
    EXPECT_EQ(failure_of([&] { check_all_located(index); }), "missing numerator count");
}

TEST(CountWord, ReadsLittleEndianAndRefusesToRunPastTheEnd) {
    const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(word(bytes, 0), 0x04030201u);
    EXPECT_EQ(word(bytes, 1), 0x05040302u);
    EXPECT_EQ(failure_of([&] { word(bytes, 2); }), "truncated count word");
    EXPECT_EQ(failure_of([&] { word(bytes, std::numeric_limits<std::uint64_t>::max()); }),
              "truncated count word");
}

TEST(CountFileName, ZeroFillsToFourDigits) {
    // Expected names spelled out by hand from the naming rule.
    EXPECT_EQ(filename("counts", 7), "counts/alphabet_0007.bin");
    EXPECT_EQ(filename("counts", 1234), "counts/alphabet_1234.bin");
    EXPECT_EQ(filename("counts", 12345), "counts/alphabet_12345.bin");
    EXPECT_EQ(filename("counts/", 1), "counts//alphabet_0001.bin");
}

TEST(LocatedCounts, ClosedFormMatchesTheSumOfSlotCounts) {
    // Worked values: K(21) = 8; K(21..24) = 8 + 8 + 9 + 9.
    EXPECT_EQ(located_counts(21, 21), 8u);
    EXPECT_EQ(located_counts(21, 24), 34u);
    // Brute-force sums of K(n) over many ranges.
    for (std::uint32_t first = 21; first <= 60; ++first) {
        std::uint64_t sum = 0;
        for (std::uint32_t last = first; last <= first + 60; ++last) {
            sum += (last - 7) / 2 + 1;
            ASSERT_EQ(located_counts(first, last), sum) << first << ".." << last;
        }
    }
    EXPECT_EQ(located_counts(sized_count_index(30, 90)), located_counts(30, 90));
}

} // namespace

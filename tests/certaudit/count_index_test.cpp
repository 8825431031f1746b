// The count index on small hand-built count files: every defect a reader
// must reject, with its message, and the locations of accepted files.
#include "certaudit/count_index.hpp"

#include "reader_cases.hpp"
#include "reference/alphabets.hpp"
#include "support/count_reader.hpp"
#include "support/failure.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>

using namespace certaudit;

namespace {

class CountFileDefect : public testing::TestWithParam<CountFileCase> {};

TEST_P(CountFileDefect, FailsWithItsMessage) {
    const CountFileCase& c = GetParam();
    ScratchDir dir;
    const std::string expected = write_count_file_case(c, dir.path());
    EXPECT_EQ(failure_of([&] { build_count_index(dir.path(), c.first_n, c.last_n); }), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CountFileDefect, testing::ValuesIn(count_file_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CountIndex, LocatesEveryRecordOfTheRange) {
    ScratchDir dir;
    write_good_directory(dir.path());
    const CountIndex index = build_count_index(dir.path(), 21, 23);
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(located_counts(index), 8u + 8u + 9u);
    for (std::uint32_t n = 21; n <= 23; ++n) {
        ASSERT_EQ(index[n - 21].size(), reference::slot_count(n));
        for (std::uint32_t a = 1; a <= reference::slot_count(n); ++a) {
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
    const std::string file = count_file_case("largest_limit").bytes;
    CountIndex index = sized_count_index(21, 21);
    EXPECT_EQ(failure_of([&] {
                  walk_count_records(Bytes(file.begin(), file.end()), 1, top - 1, top, 21, index);
              }),
              no_failure);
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
    EXPECT_EQ(failure_of([&] { check_all_located(index); }), no_failure);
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
            sum += reference::slot_count(last);
            ASSERT_EQ(located_counts(first, last), sum) << first << ".." << last;
        }
    }
    EXPECT_EQ(located_counts(sized_count_index(30, 90)), located_counts(30, 90));
}

} // namespace

namespace {

// A count file of alphabet 1, start 21, with one record per length given
// (n = 21, 22, ...), each magnitude random with a nonzero first byte; and
// where each magnitude starts, from the layout (24-byte header, then per
// record the words n and length before the magnitude).
struct LaidOutFile {
    std::string bytes;
    std::vector<std::uint64_t> magnitude_at;
    std::uint32_t limit = 0;
};

LaidOutFile lay_out(const std::vector<std::uint32_t>& lengths) {
    LaidOutFile f;
    f.limit = 20 + static_cast<std::uint32_t>(lengths.size());
    f.bytes = count_header(f.limit, 21, 1);
    std::mt19937 random(static_cast<unsigned>(lengths.size()));
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        f.bytes += le32(21 + static_cast<std::uint32_t>(i)) + le32(lengths[i]);
        f.magnitude_at.push_back(f.bytes.size());
        for (std::uint32_t k = 0; k < lengths[i]; ++k)
            f.bytes.push_back(static_cast<char>(k == 0 ? 1 + random() % 255 : random() % 256));
    }
    return f;
}

// Record lengths on both sides of the walk's choice between reading ahead
// and reading only a record's first bytes (short records and long ones,
// windows of 64 KiB crossed by a record or ending inside one).
const std::vector<std::uint32_t> mixed_lengths = {1,    3,     1023, 1024, 1025, 5000, 70000,
                                                  2,    65536, 1,    1,    511,  512,  40000,
                                                  65529, 7,    1};

// Records of under a page: the file is small enough to be read whole.
const std::vector<std::uint32_t> short_lengths = {1, 3, 511, 512, 1023, 1024, 1025,
                                                  2, 4095, 4096, 4097, 7, 1, 100};

// Both ways of walking a file: by position (mixed lengths, records of 15 KB
// on average) and read whole (short lengths).
struct Layout {
    const std::vector<std::uint32_t>* lengths;
    bool read_whole;
};
const Layout layouts[] = {{&mixed_lengths, false}, {&short_lengths, true}};

std::string walk_failure(const std::string& path, std::uint32_t limit, CountIndex& index) {
    return failure_of([&] { walk_count_records(open_count_file(path), 1, 21, limit, 21, index); });
}

} // namespace

TEST(CountIndexByPosition, LocatesEveryRecordOfMixedLengths) {
    for (const Layout& layout : layouts) {
        const std::vector<std::uint32_t>& lengths = *layout.lengths;
        const LaidOutFile f = lay_out(lengths);
        ASSERT_EQ(read_whole_count_file(f.bytes.size(), lengths.size()), layout.read_whole);
        ScratchDir dir;
        write_bytes(dir / "alphabet_0001.bin", f.bytes);
        for (const bool from_file : {true, false}) {
            CountIndex index(f.limit - 20, std::vector<Location>(1));
            EXPECT_EQ(failure_of([&] {
                          if (from_file)
                              walk_count_records(open_count_file(dir / "alphabet_0001.bin"), 1,
                                                 21, f.limit, 21, index);
                          else
                              walk_count_records(Bytes(f.bytes.begin(), f.bytes.end()), 1, 21,
                                                 f.limit, 21, index);
                      }),
                      no_failure);
            for (std::size_t i = 0; i < lengths.size(); ++i) {
                EXPECT_EQ(index[i][0].offset, f.magnitude_at[i]) << "record " << i;
                EXPECT_EQ(index[i][0].length, lengths[i]) << "record " << i;
            }
        }
    }
}

TEST(CountIndexByPosition, EveryCutAndZeroByteKeepsItsMessage) {
    // Expected messages from the layout: a file that ends inside a record's
    // words n or length has a truncated word; one that ends inside (or
    // right before) a magnitude, or a magnitude with a leading zero byte, is
    // a noncanonical record; a byte after the last record is trailing.
    for (const Layout& layout : layouts) {
        const std::vector<std::uint32_t>& lengths = *layout.lengths;
        const LaidOutFile f = lay_out(lengths);
        ScratchDir dir;
        const std::string path = dir / "alphabet_0001.bin";
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const std::uint64_t words = f.magnitude_at[i] - 8;
            const std::uint64_t end = f.magnitude_at[i] + lengths[i];
            const std::pair<std::uint64_t, const char*> cuts[] = {
                {words, "truncated count word"},
                {words + 3, "truncated count word"},
                {words + 4, "truncated count word"},
                {words + 7, "truncated count word"},
                {words + 8, "noncanonical count record"},
                {end - 1, "noncanonical count record"},
            };
            for (const auto& [size, message] : cuts) {
                write_bytes(path, f.bytes.substr(0, static_cast<std::size_t>(size)));
                CountIndex index(f.limit - 20, std::vector<Location>(1));
                EXPECT_EQ(walk_failure(path, f.limit, index), message)
                    << "record " << i << " cut at " << size;
            }
            std::string zero = f.bytes;
            zero[static_cast<std::size_t>(f.magnitude_at[i])] = '\0';
            write_bytes(path, zero);
            CountIndex index(f.limit - 20, std::vector<Location>(1));
            EXPECT_EQ(walk_failure(path, f.limit, index), "noncanonical count record")
                << "record " << i;
        }
        write_bytes(path, f.bytes + "x");
        CountIndex index(f.limit - 20, std::vector<Location>(1));
        EXPECT_EQ(walk_failure(path, f.limit, index), "count trailing bytes");
    }
}

TEST(CountIndexByPosition, ReadsWholeOnlySmallFilesOfShortRecords) {
    // Boundaries of the rule: at most 2 MiB, and fewer than one page per
    // record beyond the 24-byte header.
    const struct {
        std::uint64_t size, records;
        bool whole;
    } cases[] = {
        {24, 0, false},                 // no record
        {24 + 4095, 1, true},           // one record under a page
        {24 + 4096, 1, false},          // one record of a page
        {24 + 2000 * 1024, 2000, true}, // limit-2000 shape
        {2 << 20, 1000, true},          // exactly 2 MiB
        {(2 << 20) + 1, 100000, false}, // one byte more
        {24 + 199 * 4096, 200, true},
        {24 + 200 * 4096, 200, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_whole_count_file(c.size, c.records), c.whole) << c.size << " " << c.records;
}

// Euler blocks: the split of a range into blocks, the positional block read
// and the in-place differencing passes.
#include "certaudit/euler_block.hpp"

#include "certificate_fixture.hpp"
#include "reference/alphabets.hpp"
#include "reference/euler_sums.hpp"
#include "support/count_reader.hpp"
#include "support/failure.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>

using namespace certaudit;

namespace {

using Blocks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct BlockCase {
    std::uint32_t first_n, last_n, block_size;
    Blocks expected;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.first_n << ".." << c.last_n << " by " << c.block_size;
}

constexpr std::uint32_t top = 4294967295u;

// Blocks written out by hand from B = first_n, first_n + size, ... and
// E = min(B + size - 1, last_n).
const BlockCase block_cases[] = {
    {21, 21, 1, {{21, 21}}},
    {21, 24, 1, {{21, 21}, {22, 22}, {23, 23}, {24, 24}}},
    {21, 60, 7, {{21, 27}, {28, 34}, {35, 41}, {42, 48}, {49, 55}, {56, 60}}},
    {21, 60, 200, {{21, 60}}},
    {21, 220, 200, {{21, 220}}},
    {21, 221, 200, {{21, 220}, {221, 221}}},
    // Ranges that end at 2^32 - 1: B + size passes 2^32 and must end the walk.
    {top - 5, top, 4, {{top - 5, top - 2}, {top - 1, top}}},
    {top - 5, top, 3, {{top - 5, top - 3}, {top - 2, top}}},
    {top, top, 200, {{top, top}}},
    {top - 199, top, 200, {{top - 199, top}}},
};

class EulerBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(EulerBlocks, CoverTheRangeInOrder) {
    const BlockCase& c = GetParam();
    EXPECT_EQ(euler_blocks(c.first_n, c.last_n, c.block_size), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, EulerBlocks, testing::ValuesIn(block_cases));

TEST(DifferencePasses, SmallWorkedExample) {
    // (1 - x)^2 (1 + x + x^2) = 1 - x + 0 x^2 + ..., cut to three terms.
    EulerVector v = {1, 1, 1};
    difference_passes(v, 1);
    EXPECT_EQ(v, (EulerVector{1, 0, 0}));
    difference_passes(v, 1);
    EXPECT_EQ(v, (EulerVector{1, -1, 0}));
}

TEST(DifferencePasses, AgreeWithBinomialSums) {
    // Second route: the test fixture's sums with binom(n + 1, k).
    std::mt19937_64 random(2024);
    gmp_randclass bits(gmp_randinit_default);
    bits.seed(7);
    for (std::uint32_t n : {21u, 22u, 35u, 60u, 101u}) {
        EulerVector v(reference::slot_count(n));
        for (auto& x : v)
            x = bits.get_z_bits(1 + random() % 300) + 1;
        const EulerVector expected = reference::euler_by_binomial_sums(v, n);
        difference_passes(v, std::uint64_t{n} + 1);
        EXPECT_EQ(v, expected) << "n=" << n;
    }
}

TEST(CheckPositiveCounts, RejectsZeroAndNegativeEntries) {
    EXPECT_EQ(failure_of([] { check_positive_counts({1, 2, 3}); }), no_failure);
    EXPECT_EQ(failure_of([] { check_positive_counts({0, 2, 3}); }), "nonpositive input count");
    EXPECT_EQ(failure_of([] { check_positive_counts({1, 2, -3}); }), "nonpositive input count");
}

mpz_class value_of(std::uint32_t a, std::uint32_t n) {
    // Records of every length from 1 to 17 bytes over the directory's
    // (a, n), so that values end at each byte of a limb and span up to three
    // limbs, each with a nonzero low byte.
    mpz_class v;
    mpz_ui_pow_ui(v.get_mpz_t(), 3 * a + 1, n - 19);
    v <<= 8 * ((3 * a + n) % 15);
    return v + a + n;
}

// Alphabets 1 .. 9 for n = 21 .. 23 (start 21, limit 23).
void write_directory(const std::string& dir) {
    for (std::uint32_t a = 1; a <= 9; ++a) {
        std::string bytes = count_header(23, 21, a);
        for (std::uint32_t n = reference::effective_start(21, a); n <= 23; ++n)
            bytes += count_record(n, value_of(a, n));
        write_bytes(filename(dir, a), bytes);
    }
}

TEST(ReadEulerBlock, FillsEachVectorWithTheCountsOfItsN) {
    ScratchDir dir;
    write_directory(dir.path());
    const CountIndex index = build_count_index(dir.path(), 21, 23);
    for (const auto& [B, E] : Blocks{{21, 23}, {22, 23}, {23, 23}, {21, 21}}) {
        const std::vector<EulerVector> block = read_euler_block(dir.path(), index, 21, B, E);
        ASSERT_EQ(block.size(), E - B + 1u);
        for (std::uint32_t n = B; n <= E; ++n) {
            ASSERT_EQ(block[n - B].size(), reference::slot_count(n));
            for (std::uint32_t a = 1; a <= reference::slot_count(n); ++a)
                EXPECT_EQ(block[n - B][a - 1], value_of(a, n)) << "a=" << a << " n=" << n;
        }
    }
}

TEST(ReadEulerBlock, FileShortenedOrRemovedAfterIndexingFails) {
    ScratchDir dir;
    write_directory(dir.path());
    const CountIndex index = build_count_index(dir.path(), 21, 23);
    const std::string five = filename(dir.path(), 5);
    const std::string bytes = read_bytes(five);
    write_bytes(five, bytes.substr(0, bytes.size() - 1));
    EXPECT_EQ(failure_of([&] { read_euler_block(dir.path(), index, 21, 21, 23); }),
              "Euler block read failure");
    // The block that ends before the cut record still reads.
    EXPECT_EQ(failure_of([&] { read_euler_block(dir.path(), index, 21, 21, 22); }), no_failure);
    std::remove(five.c_str());
    EXPECT_EQ(failure_of([&] { read_euler_block(dir.path(), index, 21, 21, 21); }),
              "Euler block read failure");
    // A FIFO in its place fails at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo(five.c_str(), 0600), 0);
    EXPECT_EQ(failure_of([&] { read_euler_block(dir.path(), index, 21, 21, 21); }),
              "Euler block read failure");
}

} // namespace

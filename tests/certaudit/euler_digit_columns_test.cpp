// The Euler coefficients on digit columns against the difference passes
// they stand for: random vectors of every shape the passes take, entries at
// the extremes of their widths, and the order counts of real count files;
// every copy of the loops that this CPU runs.
#include "certaudit/euler_digit_columns.hpp"

#include "certaudit/count_index.hpp"
#include "reference/euler_sums.hpp"
#include "support/count_directory.hpp"
#include "support/digit_row_copies.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace certaudit;

namespace {

struct Shape {
    std::size_t entries;
    std::uint64_t passes;
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.entries << " entries, " << s.passes << " passes";
}

// Second route: difference_passes itself, one subtraction at a time. The
// shapes cover fewer passes than entries, one entry, pass counts below,
// at and just past a multiple of the twelve run between carries, and the
// lengths of real n.
const Shape shapes[] = {{1, 22},  {2, 1},    {5, 2},    {40, 3},   {8, 22},  {9, 12},
                        {9, 13},  {11, 28},  {3, 11},   {48, 102}, {97, 201}, {250, 501}};

class DigitColumnsAgainstPasses : public testing::TestWithParam<Shape> {};

TEST_P(DigitColumnsAgainstPasses, SameVectorOnRandomEntriesOfBothSigns) {
    const Shape s = GetParam();
    std::mt19937_64 random(s.entries * 1000 + s.passes);
    gmp_randclass bits(gmp_randinit_default);
    bits.seed(static_cast<unsigned long>(s.entries + s.passes));
    for (int trial = 0; trial < 4; ++trial) {
        EulerVector v(s.entries);
        for (auto& x : v) {
            // Zeros, single limbs and a few thousand bits; negative entries
            // too, which the passes meet in their intermediate values.
            x = bits.get_z_bits(random() % 4 == 0 ? 0 : 1 + random() % 3000);
            if (random() % 3 == 0)
                x = -x;
        }
        EulerVector passed = v;
        difference_passes(passed, s.passes);
        for (const DigitRowCopy copy : runnable_digit_row_copies()) {
            EulerVector rows = v;
            difference_passes_on_digit_columns(rows, s.passes, copy);
            EXPECT_EQ(rows, passed) << "trial " << trial << ", copy " << static_cast<int>(copy);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DigitColumnsAgainstPasses, testing::ValuesIn(shapes));

TEST(DigitColumnsOnWideEntries, LargestMagnitudesOfEachWidthAndSignPattern) {
    // Entries 2^b - 1 at widths on both sides of a multiple of 50 and of 64
    // bits, all of one sign or alternating: the passes' intermediate values
    // then reach the full 2^passes growth the digit count allows for, and
    // every digit starts at its largest.
    enum class Signs { positive, negative, alternating };
    const struct {
        std::size_t entries;
        std::uint64_t passes;
        unsigned long bits;
        Signs signs;
    } cases[] = {
        {30, 40, 49, Signs::alternating},  {30, 40, 50, Signs::alternating},
        {30, 41, 64, Signs::positive},     {17, 100, 100, Signs::negative},
        {60, 121, 400, Signs::alternating}, {25, 250, 2999, Signs::alternating},
    };
    for (const auto& c : cases) {
        const mpz_class largest = (mpz_class(1) << c.bits) - 1;
        EulerVector v(c.entries);
        for (std::size_t j = 0; j < v.size(); ++j)
            v[j] = c.signs == Signs::negative || (c.signs == Signs::alternating && j % 2 == 1)
                       ? mpz_class(-largest)
                       : largest;
        EulerVector passed = v;
        difference_passes(passed, c.passes);
        for (const DigitRowCopy copy : runnable_digit_row_copies()) {
            EulerVector rows = v;
            difference_passes_on_digit_columns(rows, c.passes, copy);
            EXPECT_EQ(rows, passed) << c.bits << " bits, " << c.passes << " passes, copy "
                                    << static_cast<int>(copy);
        }
    }
}

TEST(DigitColumnsOnRealCounts, EqualsPassesAndBinomialSumsForEveryN) {
    // Third route: the fixture's sums with binom(n + 1, k), on stagetally's
    // order counts of n = 21 .. 160.
    ScratchDir dir;
    write_count_directory(STAGETALLY_BIN, dir / "counts", 160);
    const CountIndex index = build_count_index(dir / "counts", 21, 160);
    const auto block = read_euler_block(dir / "counts", index, 21, 21, 160);
    for (std::uint32_t n = 21; n <= 160; ++n) {
        const EulerVector& counts = block[n - 21];
        EulerVector passed = counts, rows = counts;
        difference_passes(passed, n + 1);
        difference_passes_on_digit_columns(rows, n + 1);
        ASSERT_EQ(rows, passed) << "n=" << n;
        if (n % 10 == 1) {
            EXPECT_EQ(rows, reference::euler_by_binomial_sums(counts, n)) << "n=" << n;
        }
    }
}

} // namespace

// The Euler coefficients by one truncated product against the difference
// passes they stand for: random vectors of every shape the passes take, and
// the order counts of real count files.
#include "certaudit/euler_product.hpp"

#include "certaudit/count_index.hpp"
#include "reference/euler_sums.hpp"
#include "support/count_directory.hpp"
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
// shapes cover fewer passes than entries (the binomial row is cut by the
// passes, not by the length), one entry, and the lengths of real n.
const Shape shapes[] = {{1, 22},  {2, 1},   {5, 2},    {40, 3},   {8, 22},
                        {11, 28}, {48, 102}, {97, 201}, {250, 501}};

class ProductAgainstPasses : public testing::TestWithParam<Shape> {};

TEST_P(ProductAgainstPasses, SameVectorOnRandomEntriesOfBothSigns) {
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
        difference_passes_by_product(v, s.passes);
        EXPECT_EQ(v, passed) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProductAgainstPasses, testing::ValuesIn(shapes));

TEST(ProductOnRealCounts, EqualsPassesAndBinomialSumsForEveryN) {
    // Third route: the fixture's sums with binom(n + 1, k), on stagetally's
    // order counts of n = 21 .. 160.
    ScratchDir dir;
    write_count_directory(STAGETALLY_BIN, dir / "counts", 160);
    const CountIndex index = build_count_index(dir / "counts", 21, 160);
    const auto block = read_euler_block(dir / "counts", index, 21, 21, 160);
    for (std::uint32_t n = 21; n <= 160; ++n) {
        const EulerVector& counts = block[n - 21];
        EulerVector passed = counts, product = counts;
        difference_passes(passed, n + 1);
        difference_passes_by_product(product, n + 1);
        ASSERT_EQ(product, passed) << "n=" << n;
        if (n % 10 == 1) {
            EXPECT_EQ(product, reference::euler_by_binomial_sums(counts, n)) << "n=" << n;
        }
    }
}

} // namespace

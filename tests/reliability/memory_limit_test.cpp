// A generator whose memory runs out ends like every other failure: with
// "ERROR: std::bad_alloc" and status 1, publishing nothing. The limit is an
// address-space limit set in the child; the alphabets are chosen so that
// most of the memory is GMP's (one small block per vector entry once the
// vectors themselves are allocated), so that it is GMP's allocation that
// fails: with GMP's own allocation functions the programs printed
// "GNU MP: Cannot allocate memory" and aborted with status 134.
#include "generator_runs.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

namespace {

struct LimitCase {
    const char* name;
    Generator generator;
    const char* alphabet;
    unsigned long long limit_bytes;
    bool with_older;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr unsigned long long mib = 1ull << 20;

class MemoryLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(MemoryLimit, EndsWithBadAllocAndPublishesNothing) {
    const LimitCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for its shadow
    // memory at start-up, so the program cannot even start under a limit
    // of the address space; its own allocator reports exhaustion itself.
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
    ScratchDir dir;
    const std::string output = dir / "counts.bin";
    if (c.with_older)
        write_bytes(output, "an older count file");
    const MeasuredRun run =
        run_measured(generator_argv(c.generator, "60", "21", c.alphabet, output), c.limit_bytes);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err, "ERROR: std::bad_alloc\n");
    EXPECT_EQ(run.result.out, "");
    bool exists = false;
    const std::string now = read_bytes(output, &exists);
    EXPECT_EQ(exists, c.with_older);
    if (c.with_older) {
        EXPECT_EQ(now, "an older count file");
    }
}

const Generator stagetally{"stagetally", STAGETALLY_BIN, "output failure"};
const Generator plaintally{"plaintally", PLAINTALLY_BIN, "replay output failure"};

// 10^6 entries of 16 bytes per vector fit in 128 MiB; their limbs, one
// allocation each, do not.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryLimit,
    testing::Values(LimitCase{"stagetally", stagetally, "1500000", 128 * mib, false},
                    LimitCase{"stagetally_older", stagetally, "1500000", 128 * mib, true},
                    LimitCase{"plaintally", plaintally, "1500000", 128 * mib, false},
                    LimitCase{"plaintally_older", plaintally, "1500000", 128 * mib, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

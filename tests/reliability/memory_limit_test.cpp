// A generator whose memory runs out ends like every other failure: with
// "ERROR: std::bad_alloc" and status 1, publishing nothing. The limit is an
// address-space limit set in the child; the alphabets are chosen so that
// most of the memory is GMP's (one small block per vector entry once the
// vectors themselves are allocated), so that it is GMP's allocation that
// fails: with GMP's own allocation functions the programs printed
// "GNU MP: Cannot allocate memory" and aborted with status 134.
#include "generators/generator_runs.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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

// AddressSanitizer reserves terabytes of address space for its shadow
// memory at start-up, so a sanitized program cannot start under an
// address-space limit. There its allocator's own limit stands in: past a
// resident set of that many MiB, malloc returns null (and the allocator
// notes it on standard error first).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

MeasuredRun run_limited(const std::vector<std::string>& argv, unsigned long long limit_bytes) {
    if (!sanitized)
        return run_measured(argv, limit_bytes);
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string("ASAN_OPTIONS=") +
                                (inherited ? std::string(inherited) + ":" : std::string()) +
                                "allocator_may_return_null=1:soft_rss_limit_mb=" +
                                std::to_string(limit_bytes / mib);
    return run_measured(argv, 0, {options});
}

TEST_P(MemoryLimit, EndsWithBadAllocAndPublishesNothing) {
    const LimitCase& c = GetParam();
    ScratchDir dir;
    const std::string output = dir / "counts.bin";
    if (c.with_older)
        write_bytes(output, "an older count file");
    const MeasuredRun run =
        run_limited(generator_argv(c.generator, "60", "21", c.alphabet, output), c.limit_bytes);
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    std::vector<std::string> err = lines_of(run.result.err);
    if (sanitized && err.size() > 1 &&
        err[0].find("AddressSanitizer: soft rss limit exhausted") != std::string::npos)
        err.erase(err.begin());
    EXPECT_EQ(err, std::vector<std::string>{"ERROR: std::bad_alloc"}) << run.result.err;
    EXPECT_EQ(run.result.out, "");
    bool exists = false;
    const std::string now = read_bytes(output, &exists);
    EXPECT_EQ(exists, c.with_older);
    if (c.with_older) {
        EXPECT_EQ(now, "an older count file");
    }
}

const Generator& stagetally = generator(Program::stagetally);
const Generator& plaintally = generator(Program::plaintally);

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

/*
 * Calls the driver's steps directly, without starting the program: reading the three numbers,
 * checking their domain, counting a septet, writing its records and publishing the file. For the
 * septet tests, septet_inputs builds the window, the weight images and the span power; numerators
 * and denominators come from these, and their quotients are the seven counts. emit_septet divides
 * in the same way but writes just the n inside a range. The publishing tests follow one
 * descriptor: open_temporary returns it locked, the test writes through it, and publish syncs it
 * before renaming.
 */
#include "fixtures.hpp"

#include "plaintally/division.hpp"
#include "plaintally/driver.hpp"
#include "plaintally/publish.hpp"
#include "plaintally/septet.hpp"
#include "plaintally/transfer.hpp"
#include "support/count_reader.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

using namespace plaintally_test;
using namespace plaintally;

namespace {

struct ParseCase {
    const char* text;
    std::uint32_t value;
};

class ParseNumbers : public ::testing::TestWithParam<ParseCase> {};

// Example: "-4294967275" is read as 2^64 - 4294967275, and its low 32 bits are 4294967296 -
// 4294967275 = 21.
TEST_P(ParseNumbers, KeepsTheLow32BitsOfTheUnsignedValue) {
    const ParseCase& c = GetParam();
    // The same text in each of the three places.
    EXPECT_EQ(parse_numbers(c.text, "30", "3"), (std::array<std::uint32_t, 3>{c.value, 30, 3}));
    // The other two texts are good numbers, so the result depends on the tested text alone.
    EXPECT_EQ(parse_numbers("30", c.text, "3"), (std::array<std::uint32_t, 3>{30, c.value, 3}));
    EXPECT_EQ(parse_numbers("30", "21", c.text), (std::array<std::uint32_t, 3>{30, 21, c.value}));
}

// strtoul semantics: trailing text ignored, leading space and a sign
// accepted, a minus negating modulo 2^64; then value mod 2^32
// (4294967317 = 2^32 + 21).
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseNumbers,
    ::testing::Values(ParseCase{"30", 30}, ParseCase{"30abc", 30}, ParseCase{"  21", 21},
                      ParseCase{"+21", 21}, ParseCase{"0021", 21}, ParseCase{"4294967317", 21},
                      ParseCase{"4294967295", 4294967295u}, ParseCase{"4294967296", 0},
                      ParseCase{"-1", 4294967295u}, ParseCase{"-4294967275", 21},
                      ParseCase{"18446744073709551615", 4294967295u}, ParseCase{"7.5", 7}));

class ParseFailure : public ::testing::TestWithParam<const char*> {};

// A text without a leading number and a number that is too large give the same message, so one
// expected string serves the whole table.
TEST_P(ParseFailure, ReportsStoul) {
    const std::string text = GetParam();
    EXPECT_EQ(failure_of([&] { parse_numbers(text, "30", "3"); }), "stoul");
    EXPECT_EQ(failure_of([&] { parse_numbers("30", text, "3"); }), "stoul");
    EXPECT_EQ(failure_of([&] { parse_numbers("30", "21", text); }), "stoul");
}

// No leading number, or a value above 2^64 - 1.
INSTANTIATE_TEST_SUITE_P(Texts, ParseFailure,
                         ::testing::Values("abc", "", " ", "-", "x21", "18446744073709551616",
                                           "99999999999999999999999"));

struct DomainCase {
    const char* what;
    std::uint32_t limit, start, alphabet;
    bool accepted;
};

class CheckDomain : public ::testing::TestWithParam<DomainCase> {};

TEST_P(CheckDomain, AcceptsOrRejects) {
    const DomainCase& c = GetParam();
    // Every refusal has the same message, so a failing row can be told apart by what alone.
    EXPECT_EQ(failure_of([&] { check_domain(c.limit, c.start, c.alphabet); }),
              c.accepted ? no_failure : "bad replay domain")
        << c.what;
}

// The stated conditions, then the wrapping edges: 2a + 5 <= 2^32 - 1 holds up
// to a = 2147483645; 7 floor(limit/7) + 13 <= 2^32 - 1 holds up to
// limit = 7 * 613566754 + 6 = 4294967284.
INSTANTIATE_TEST_SUITE_P(
    Edges, CheckDomain,
    ::testing::Values(DomainCase{"smallest", 21, 21, 1, true},
                      DomainCase{"start 20", 30, 20, 3, false},
                      DomainCase{"start 0", 30, 0, 3, false},
                      DomainCase{"limit below start", 29, 30, 3, false},
                      DomainCase{"alphabet 0", 30, 21, 0, false},
                      DomainCase{"largest alphabet", 30, 21, 2147483645u, true},
                      DomainCase{"2a+5 wraps", 30, 21, 2147483646u, false},
                      DomainCase{"a+3 wraps", 30, 21, 4294967293u, false},
                      DomainCase{"largest alphabet word", 30, 21, 4294967295u, false},
                      DomainCase{"largest limit", 4294967284u, 21, 1, true},
                      DomainCase{"loop bound wraps", 4294967285u, 21, 1, false},
                      DomainCase{"largest limit word", 4294967295u, 21, 1, false},
                      DomainCase{"start at the largest limit", 4294967284u, 4294967284u, 5, true}));

struct StartCase {
    std::uint32_t start, alphabet, expected;
};

class EffectiveStart : public ::testing::TestWithParam<StartCase> {};

// For alphabet 9, 2 * 9 + 5 = 23 lies above start 21 and wins; for alphabet 10 the bound 25 lies
// below start 40 and start wins. The largest accepted alphabet gives exactly 2^32 - 1, so the sum
// still fits its word.
TEST_P(EffectiveStart, IsTheFirstNWithARecord) {
    const StartCase& c = GetParam();
    EXPECT_EQ(effective_start(c.start, c.alphabet), c.expected);
}

// max(start, 2a + 5), start alone for a = 1.
INSTANTIATE_TEST_SUITE_P(Table, EffectiveStart,
                         ::testing::Values(StartCase{21, 1, 21}, StartCase{21, 8, 21},
                                           StartCase{21, 9, 23}, StartCase{21, 10, 25},
                                           StartCase{21, 12, 29}, StartCase{21, 20, 45},
                                           StartCase{40, 10, 40}, StartCase{22, 1, 22},
                                           StartCase{21, 2147483645u, 4294967295u}));

TEST(SummaryLine, PrintsUnsignedFieldsAndTheDefaultDoubleFormat) {
    EXPECT_EQ(summary_line(3, 7, 0.25), "{\"alphabet\":3,\"records\":7,\"seconds\":0.25}\n");
    // The default format keeps six significant digits and changes to an exponent for very small
    // and large values. 1234567 is therefore rounded to 1.23457e+06.
    EXPECT_EQ(summary_line(20, 0, 0.0000123456),
              "{\"alphabet\":20,\"records\":0,\"seconds\":1.23456e-05}\n");
    EXPECT_EQ(summary_line(1, 60, 1234567.0),
              "{\"alphabet\":1,\"records\":60,\"seconds\":1.23457e+06}\n");
    // The largest word in both integer fields would print as -1 if either passed through a signed
    // 32-bit type.
    EXPECT_EQ(summary_line(4294967295u, 4294967295u, 0),
              "{\"alphabet\":4294967295,\"records\":4294967295,\"seconds\":0}\n");
}

// The window of septet k for alphabet a: B^k(ramp) .. B^(k+4)(ramp), and the
// weight images, built by the closed-form transfer of the fixtures.
struct SeptetInputs {
    Window R;
    Vector w, Bw, B2w, B2ones;
    // The span power q^(2k + 6), from which the seven denominators are derived.
    mpz_class P;
    std::uint64_t q;
};

// The span q is alphabet + 3 and the vectors have q - 1 entries. For alphabet 2, q is 5, the ramp
// is 1, 2, 3, 4 and the weights w are 4, 3, 2, 1.
SeptetInputs septet_inputs(long alphabet, unsigned k) {
    SeptetInputs in;
    const long q = alphabet + 3;
    in.q = static_cast<std::uint64_t>(q);
    Vector ramp, ones(static_cast<std::size_t>(q - 1), 1);
    for (long i = 0; i < q - 1; ++i) {
        ramp.emplace_back(i + 1);
        in.w.emplace_back(q - 1 - i);
    }
    // Each image is made from the one before it, so Bw has to be ready before B2w.
    in.Bw = transfer_by_matrix(in.w, q);
    in.B2w = transfer_by_matrix(in.Bw, q);
    in.B2ones = transfer_by_matrix(transfer_by_matrix(ones, q), q);
    Vector v = ramp;
    for (unsigned j = 0; j < k; ++j)
        v = transfer_by_matrix(v, q);
    for (auto& slot : in.R) {
        // The vector is stored before it is advanced, so the first slot holds B^k(ramp), already
        // moved on k times by the loop above.
        slot = v;
        v = transfer_by_matrix(v, q);
    }
    // For alphabet 2 and k = 0 this is 5^6 = 15625; for alphabet 1 and k = 3 it is 4^12.
    mpz_ui_pow_ui(in.P.get_mpz_t(), static_cast<unsigned long>(q), 2 * k + 6);
    return in;
}

// Entry i of both arrays belongs to the i-th n of the septet. divide refuses a remainder or a
// nonpositive quotient, so wrong inputs tend to fail here and not to give a rounded count.
std::array<mpz_class, 7> septet_counts(const SeptetInputs& in) {
    const auto N = septet_numerators(in.R, in.w, in.Bw, in.B2w, in.B2ones);
    const auto D = septet_denominators(in.P, in.q);
    std::array<mpz_class, 7> counts;
    for (int i = 0; i < 7; ++i)
        counts[i] = divide(N[i], D[i]);
    return counts;
}

// The list may hold seven values at most, as the index is not checked; entries that are not given
// stay 0.
std::array<mpz_class, 7> counts_of(std::initializer_list<long> values) {
    std::array<mpz_class, 7> a;
    std::size_t i = 0;
    for (long v : values)
        a[i++] = v;
    return a;
}

TEST(Septet, DenominatorsAreThePowersOfTheSpan) {
    mpz_class P;
    mpz_ui_pow_ui(P.get_mpz_t(), 7, 10);
    const auto D = septet_denominators(P, 7);
    // Relative to P = 7^10 the denominators are P, P, P/q, P/q, Pq, Pq and Pq^2.
    const long exponents[7] = {10, 10, 9, 9, 11, 11, 12};
    for (int i = 0; i < 7; ++i) {
        mpz_class expected;
        mpz_ui_pow_ui(expected.get_mpz_t(), 7, static_cast<unsigned long>(exponents[i]));
        EXPECT_EQ(D[i], expected) << i;
    }
}

TEST(Septet, WorkedCountsOfTheFirstSeptet) {
    // Worked: alphabet 2, n = 21..27 (P = 5^6): 196, 210, 238, 286, 361, 471,
    // 624; alphabet 1 holds 1 everywhere.
    EXPECT_EQ(septet_counts(septet_inputs(2, 0)), counts_of({196, 210, 238, 286, 361, 471, 624}));
    // Alphabet 1 is run for septets 0 and 3. The counts stay 1 while the window and P change, so a
    // window that does not match its power would show.
    EXPECT_EQ(septet_counts(septet_inputs(1, 0)), counts_of({1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(septet_counts(septet_inputs(1, 3)), counts_of({1, 1, 1, 1, 1, 1, 1}));
}

TEST(Septet, NumeratorsAreTheCountsTimesTheSpanPowers) {
    // Worked: the alphabet 2 counts of n = 21..27 times P, P, P/5, P/5, 5P, 5P, 25P.
    const SeptetInputs in = septet_inputs(2, 0);
    // The numerators are checked before any division, so an error here cannot be hidden by a
    // matching one in the denominators.
    const auto N = septet_numerators(in.R, in.w, in.Bw, in.B2w, in.B2ones);
    const long P = 15625;
    // The products are formed before the division by 5, which is exact: 238 * 15625 / 5 = 743750.
    EXPECT_EQ(N, counts_of({196 * P, 210 * P, 238 * P / 5, 286 * P / 5, 361 * P * 5,
                            471 * P * 5, 624 * P * 25}));
}

// n0 is the n of the septet's first count; first and limit bound the written n, both included.
struct EmitCase {
    const char* what;
    long power_factor; // 2 doubles P: n0 .. n0+3 halve exactly, n0+4 does not
    std::uint32_t n0, first, limit;
    std::vector<std::uint32_t> written; // the n whose records are written, in file order
    std::string failure;
};

class EmitSeptet : public ::testing::TestWithParam<EmitCase> {};

// The septet 0 of alphabet 2 under its own n0 or a later one: the records of
// the filtered n in increasing n; all seven divided, so a failing division
// stops the septet even outside the range, after the records before it.
TEST_P(EmitSeptet, WritesTheRecordsInsideTheRangeUpToAFailure) {
    const EmitCase& c = GetParam();
    SeptetInputs in = septet_inputs(2, 0);
    // All seven denominators scale with P, so a factor of 2 halves the quotients: 196, 210, 238
    // and 286 give 98, 105, 119 and 143, but 361 is odd and its division fails.
    in.P *= c.power_factor;
    std::ostringstream out;
    // Starting from 5 shows that emit_septet adds to the caller's counter and does not set it.
    std::uint32_t records = 5;
    EXPECT_EQ(failure_of([&] {
                  emit_septet(out, septet_numerators(in.R, in.w, in.Bw, in.B2w, in.B2ones),
                              septet_denominators(in.P, in.q), c.n0, c.first, c.limit, records);
              }),
              c.failure)
        << c.what;
    // Worked counts of alphabet 2, n = 21 .. 27, divided by the factor on P.
    const long worked[7] = {196, 210, 238, 286, 361, 471, 624};
    // The index is n - n0, so under n0 = 28 the record of n = 29 carries the second count, 210.
    std::string expected;
    for (std::uint32_t n : c.written)
        expected += count_record(n, worked[n - c.n0] / c.power_factor);
    EXPECT_EQ(out.str(), expected) << c.what;
    // The counter keeps step with the stream even after a failure: four records before the failing
    // division leave it at 9.
    EXPECT_EQ(records, 5 + c.written.size()) << c.what;
}

// In "failure past the limit" the record of 21 is written, and the failure then comes from n = 25,
// outside the range. With nothing in range the same division still fails, and the stream stays
// empty.
INSTANTIATE_TEST_SUITE_P(
    Table, EmitSeptet,
    ::testing::Values(
        EmitCase{"whole septet", 1, 21, 21, 27, {21, 22, 23, 24, 25, 26, 27}, no_failure},
        EmitCase{"inner range", 1, 21, 23, 25, {23, 24, 25}, no_failure},
        EmitCase{"range above the septet", 1, 21, 28, 40, {}, no_failure},
        EmitCase{"later septet", 1, 28, 29, 30, {29, 30}, no_failure},
        EmitCase{
            "failure inside the range", 2, 21, 21, 27, {21, 22, 23, 24}, "inexact raw transfer"},
        EmitCase{"failure past the limit", 2, 21, 21, 21, {21}, "inexact raw transfer"},
        EmitCase{"failure with nothing in range", 2, 21, 28, 40, {}, "inexact raw transfer"}));

struct DirectoryCase {
    const char* path;
    const char* directory;
};

class DirectoryOf : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryOf, IsTheParentOrTheCurrentDirectory) {
    EXPECT_EQ(directory_of(GetParam().path), GetParam().directory);
}

// The slashes before the file name are dropped, so "a//out.bin" gives "a", but the root keeps its
// own slash. A bare name has no directory part and gives ".", a path that can be opened and
// synced.
INSTANTIATE_TEST_SUITE_P(Paths, DirectoryOf,
                         ::testing::Values(DirectoryCase{"out.bin", "."},
                                           DirectoryCase{"d/out.bin", "d"},
                                           DirectoryCase{"/out.bin", "/"},
                                           DirectoryCase{"a/b/out.bin", "a/b"},
                                           DirectoryCase{"a//out.bin", "a"},
                                           DirectoryCase{"./out.bin", "."},
                                           DirectoryCase{"/tmp/out.bin", "/tmp"}));

TEST(Publish, MovesTheSyncedFileOverTheOutput) {
    ScratchDir dir;
    // An older output is put in place first, so the test also shows that the rename replaces it.
    write_bytes(dir / "out.bin", "old");
    const int held = open_temporary(dir / "out.bin.tmp");
    ASSERT_GE(held, 0);
    ASSERT_EQ(::write(held, "complete", 8), 8);
    publish(held, dir / "out.bin.tmp", dir / "out.bin");
    EXPECT_EQ(read_bytes(dir / "out.bin"), "complete");
    EXPECT_FALSE(path_exists(dir / "out.bin.tmp"));
}

TEST(Publish, SyncsTheTemporaryOutputBeforeTheRename) {
    // A descriptor that cannot be synced stops the publication before the
    // rename, which would otherwise report "replay rename failure".
    ScratchDir dir;
    write_bytes(dir / "out.bin.tmp", "complete");
    // -1 is no open descriptor, so the sync is bound to fail.
    EXPECT_EQ(failure_of([&] { publish(-1, dir / "out.bin.tmp", dir / "out.bin"); }),
              "replay output failure");
    // The temporary output was complete and ready under its name, so the missing output shows that
    // the rename was not reached.
    EXPECT_FALSE(path_exists(dir / "out.bin"));
}

TEST(Publish, ARenameOntoADirectoryFailsAndKeepsTheTemporaryOutput) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir((dir / "out.bin").c_str(), 0700), 0);
    const int held = open_temporary(dir / "out.bin.tmp");
    ASSERT_GE(held, 0);
    ASSERT_EQ(::write(held, "complete", 8), 8);
    EXPECT_EQ(failure_of([&] { publish(held, dir / "out.bin.tmp", dir / "out.bin"); }),
              "replay rename failure");
    // The data survives under the temporary name when the last step fails.
    EXPECT_EQ(read_bytes(dir / "out.bin.tmp"), "complete");
}

// open_temporary hands out the temporary output only to a writer that holds
// it alone, and never through a link; a refusal is -1, which the run reports
// at its end.
TEST(OpenTemporary, ReplacesAStaleFileButNotALockedOneOrALink) {
    ScratchDir dir;
    const std::string tmp = dir / "out.bin.tmp";
    write_bytes(tmp, "stale contents of a crashed run");
    // first stays open through the next checks, because the lock lasts as long as its descriptor
    // does.
    const int first = open_temporary(tmp);
    ASSERT_GE(first, 0);
    EXPECT_EQ(read_bytes(tmp), ""); // truncated once locked
    ASSERT_EQ(::write(first, "mine", 4), 4);
    // Both opens come from the same process, so the lock has to belong to the open file and not to
    // the process; otherwise the second call would be granted.
    EXPECT_EQ(open_temporary(tmp), -1); // locked by the first
    // The second call must ask for the lock before it truncates. In the other order it would wipe
    // the file of a running writer and only then be refused.
    EXPECT_EQ(read_bytes(tmp), "mine"); // and not truncated by the second
    ::close(first);

    write_bytes(dir / "target", "someone else's");
    // symlink fails when the name exists, so the old temporary output has to go first.
    ASSERT_EQ(::unlink(tmp.c_str()), 0);
    ASSERT_EQ(::symlink((dir / "target").c_str(), tmp.c_str()), 0);
    EXPECT_EQ(open_temporary(tmp), -1);
    // Following the link would have truncated this file, so its unchanged bytes show that the
    // refusal came before any change.
    EXPECT_EQ(read_bytes(dir / "target"), "someone else's");
}

TEST(SyncPath, FailsOnWhatCannotBeOpened) {
    ScratchDir dir;
    EXPECT_EQ(failure_of([&] { sync_path(dir / "missing", O_RDONLY | O_DIRECTORY); }),
              "replay output failure");
    write_bytes(dir / "file", "x");
    // O_DIRECTORY makes the open of a regular file fail. The next check syncs the same file
    // without that flag and succeeds, so the flag is the cause.
    EXPECT_EQ(failure_of([&] { sync_path(dir / "file", O_RDONLY | O_DIRECTORY); }),
              "replay output failure");
    EXPECT_EQ(failure_of([&] { sync_path(dir / "file", O_RDONLY); }), no_failure);
    EXPECT_EQ(failure_of([&] { sync_path(dir.path(), O_RDONLY | O_DIRECTORY); }), no_failure);
}

} // namespace

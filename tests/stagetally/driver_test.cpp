#include "stagetally/driver.hpp"

#include "support/count_reader.hpp"
#include "support/failure.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace stagetally;

// The last accepted values keep every 32-bit quantity of a run in range: the
// septet end (floor(limit/7)+1)*7 <= 2^31-1 holds up to limit 2147483645, and
// 2*alphabet+5 <= 2^31-1 up to alphabet 1073741821.
TEST(Domain, BoundsOfThe32BitQuantities) {
    EXPECT_NO_THROW(check_domain(2147483645, 21, 1));
    EXPECT_FAILS_WITH(check_domain(2147483646, 21, 1), "unsupported range");
    EXPECT_FAILS_WITH(check_domain(2147483647, 21, 1), "unsupported range");
    EXPECT_NO_THROW(check_domain(60, 21, 1073741821));
    EXPECT_FAILS_WITH(check_domain(60, 21, 1073741822), "unsupported range");
    EXPECT_NO_THROW(check_domain(21, 21, 1));
    EXPECT_FAILS_WITH(check_domain(21, 22, 1), "unsupported range");
}

TEST(Arguments, SignedDecimalPrefixes) {
    EXPECT_EQ(parse_numbers(" 27", "+21", "3x"), (std::array<std::int32_t, 3>{27, 21, 3}));
    EXPECT_EQ(parse_numbers("2147483647", "-2147483648", "0"),
              (std::array<std::int32_t, 3>{2147483647, -2147483647 - 1, 0}));
    EXPECT_FAILS_WITH(parse_numbers("27", "21", "three"), "stoi");
    EXPECT_FAILS_WITH(parse_numbers("27", "99999999999", "3"), "stoi");
}

// Elapsed seconds use a stream's default double format (%g, six digits).
TEST(Summary, LineFormat) {
    EXPECT_EQ(summary_line(3, 7, 0.25), "{\"alphabet\":3,\"records\":7,\"seconds\":0.25}\n");
    EXPECT_EQ(summary_line(12, 0, 0.0000123456),
              "{\"alphabet\":12,\"records\":0,\"seconds\":1.23456e-05}\n");
    EXPECT_EQ(summary_line(500, 1980, 1234.5678),
              "{\"alphabet\":500,\"records\":1980,\"seconds\":1234.57}\n");
}

namespace {

// The worked septet of alphabet 2 (q = 5, P = 5^6): numerators count * D'
// with D' = 5^4, 5^4, 5, 5, 5^3, 5^3, 5^4, scale products G = 5^2 and
// H = 5^4, denominators 5^6, 5^6, 5^5, 5^5, 5^7, 5^7, 5^8; counts 196 ... 624.
const std::array<long, 7> worked_counts{196, 210, 238, 286, 361, 471, 624};

std::array<mpz_class, 7> worked_numerators() {
    const std::array<long, 7> reduced{625, 625, 5, 5, 125, 125, 625};
    std::array<mpz_class, 7> N;
    for (std::size_t i = 0; i < 7; ++i)
        N[i] = mpz_class(worked_counts[i]) * reduced[i];
    return N;
}

SeptetDivisors worked_divisors(long trailing_scale) {
    SeptetDivisors d{25, trailing_scale, {}};
    const std::array<unsigned long, 7> exponents{6, 6, 5, 5, 7, 7, 8};
    for (std::size_t i = 0; i < 7; ++i)
        mpz_ui_pow_ui(d.denominators[i].get_mpz_t(), 5, exponents[i]);
    return d;
}

const std::string inexact = "inexact cancelled transfer division";

struct SeptetRecordsCase {
    const char* what;
    long trailing_scale; // 1 in place of 5^4 makes offset 2 inexact
    std::int32_t n0, effective_start, limit;
    std::vector<std::int32_t> written; // the n whose records are written
    std::string failure;
};

class WriteSeptet : public testing::TestWithParam<SeptetRecordsCase> {};

// Records of the filtered n in increasing n, each with the count of its own
// offset; all seven divided, so a failing offset stops the septet even
// outside the filter, after the records of the smaller n.
TEST_P(WriteSeptet, WritesTheFilteredRecordsUpToAFailure) {
    const SeptetRecordsCase& c = GetParam();
    std::ostringstream out;
    std::int32_t records = 5;
    EXPECT_EQ(failure_of([&] {
                  write_septet(out, worked_numerators(), worked_divisors(c.trailing_scale), c.n0,
                               c.effective_start, c.limit, records);
              }),
              c.failure)
        << c.what;
    std::string expected;
    for (std::int32_t n : c.written)
        expected += count_record(static_cast<std::uint32_t>(n),
                                 worked_counts[static_cast<std::size_t>(n - c.n0)]);
    EXPECT_EQ(out.str(), expected) << c.what;
    EXPECT_EQ(records, 5 + static_cast<std::int32_t>(c.written.size())) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteSeptet,
    testing::Values(
        SeptetRecordsCase{
            "whole septet", 625, 21, 21, 27, {21, 22, 23, 24, 25, 26, 27}, no_failure},
        SeptetRecordsCase{"inner range", 625, 21, 23, 25, {23, 24, 25}, no_failure},
        SeptetRecordsCase{"first n only", 625, 21, 21, 21, {21}, no_failure},
        SeptetRecordsCase{"range above the septet", 625, 21, 28, 40, {}, no_failure},
        SeptetRecordsCase{"later septet", 625, 28, 29, 30, {29, 30}, no_failure},
        SeptetRecordsCase{"failure inside the range", 1, 21, 21, 27, {21, 22}, inexact},
        SeptetRecordsCase{"failure past the limit", 1, 21, 21, 21, {21}, inexact},
        SeptetRecordsCase{"failure with nothing in range", 1, 21, 28, 40, {}, inexact}));

} // namespace

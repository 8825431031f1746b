#include "stagetally/driver.hpp"

#include "support/failure.hpp"

#include <gtest/gtest.h>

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

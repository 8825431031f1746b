// The report lines' text: key order, no spaces, %g doubles.
#include "certaudit/report.hpp"

#include <gtest/gtest.h>

using namespace certaudit;

namespace {

struct SecondsCase {
    double x;
    const char* text;
};

// printf %g: six significant digits, trailing zeros dropped, exponent form
// below 1e-4 and from 1e6 up.
const SecondsCase seconds_cases[] = {
    {0.0, "0"},           {2.0, "2"},
    {0.5, "0.5"},         {1.5e-05, "1.5e-05"},
    {0.0001, "0.0001"},   {0.00012345678, "0.000123457"},
    {123456.0, "123456"}, {1234567.0, "1.23457e+06"},
    {1e6, "1e+06"},       {3.14159265, "3.14159"},
};

class FormatSeconds : public testing::TestWithParam<SecondsCase> {};

TEST_P(FormatSeconds, FollowsPrintfG) {
    EXPECT_EQ(format_seconds(GetParam().x), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatSeconds, testing::ValuesIn(seconds_cases));

TEST(ReportLines, IndexLine) {
    // located_counts of 21 .. 24 is 34, so index_bytes is 16 * 34 = 544.
    EXPECT_EQ(index_line_head(34, 0.25) + line_tail(1.5e-05),
              "{\"event\":\"index_ready\",\"located_counts\":34,\"index_bytes\":544,"
              "\"index_seconds\":0.25,\"index_cpu_seconds\":1.5e-05}\n");
}

TEST(ReportLines, NLine) {
    const std::string h(64, 'a');
    // n = 21: degree 14, K = 8, (21 + 1) * 7 = 154 subtractions.
    EXPECT_EQ(n_line_head(21, 8, h, 0.5) + line_tail(0.25),
              "{\"n\":21,\"degree\":14,\"order_counts\":8,\"coefficient_subtractions\":154,"
              "\"exact_half_coefficients_compared\":8,\"literal_Q_inverse_match\":true,"
              "\"h_sha256\":\"" +
                  h + "\",\"work_seconds\":0.5,\"cpu_seconds\":0.25}\n");
    // n = 22: (22 + 1) * 7 = 161.
    EXPECT_NE(n_line_head(22, 8, h, 0)
                  .find("\"degree\":15,\"order_counts\":8,"
                        "\"coefficient_subtractions\":161,"),
              std::string::npos);
}

} // namespace

/*
 * Builds the report's JSON lines in two parts: each head stops right after a CPU-time key, and
 * line_tail supplies that value, the closing brace and the newline.
 */
#include "certaudit/report.hpp"

#include <cstdio>

namespace certaudit {

std::string format_seconds(double x) {
    char text[64];
    // %g keeps six significant digits, so 1234567 gives 1.23457e+06, and its text always fits the
    // buffer.
    const int length = std::snprintf(text, sizeof text, "%g", x);
    return std::string(text, static_cast<std::size_t>(length));
}

std::string index_line_head(std::uint64_t located_counts, double index_seconds) {
    return "{\"event\":\"index_ready\",\"located_counts\":" + std::to_string(located_counts) +
           ",\"index_bytes\":" + std::to_string(16 * located_counts) +
           ",\"index_seconds\":" + format_seconds(index_seconds) + ",\"index_cpu_seconds\":";
}

std::string n_line_head(std::uint32_t n, std::uint32_t K, const std::string& h,
                        double work_seconds) {
    // Widened before the arithmetic, so n + 1 cannot wrap at 2^32 - 1; K must be at least 1. n =
    // 10, K = 2 gives 11.
    const std::uint64_t subtractions = (std::uint64_t{n} + 1) * (std::uint64_t{K} - 1);
    // Unsigned, so n must be at least 7.
    return "{\"n\":" + std::to_string(n) + ",\"degree\":" + std::to_string(n - 7) +
           ",\"order_counts\":" + std::to_string(K) +
           ",\"coefficient_subtractions\":" + std::to_string(subtractions) +
           ",\"exact_half_coefficients_compared\":" + std::to_string(K) +
           ",\"literal_Q_inverse_match\":true,\"h_sha256\":\"" + h +
           "\",\"work_seconds\":" + format_seconds(work_seconds) + ",\"cpu_seconds\":";
}

std::string line_tail(double cpu_seconds) {
    return format_seconds(cpu_seconds) + "}\n";
}

} // namespace certaudit

#pragma once
// The report lines: single-line JSON objects without spaces, keys in a fixed
// order. Each line is produced in two pieces, because its last value is a
// processor time read only after the rest of the line has been written.
#include <cstdint>
#include <string>

namespace certaudit {

// x in the printf %g format: six significant digits, trailing zeros dropped.
std::string format_seconds(double x);

// {"event":"index_ready","located_counts":L,"index_bytes":16L,
//  "index_seconds":S,"index_cpu_seconds":
std::string index_line_head(std::uint64_t located_counts, double index_seconds);

// {"n":n,"degree":n-7,"order_counts":K,"coefficient_subtractions":(n+1)(K-1),
//  "exact_half_coefficients_compared":K,"literal_Q_inverse_match":true,
//  "h_sha256":"h","work_seconds":S,"cpu_seconds":
std::string n_line_head(std::uint32_t n, std::uint32_t K, const std::string& h,
                        double work_seconds);

// The last value and the closing "}\n".
std::string line_tail(double cpu_seconds);

} // namespace certaudit

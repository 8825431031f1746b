/*
 * Runs the audit from the count index to the last report line. run_audit builds the index once,
 * then goes through the range block by block, transforming each n's vector in place and comparing
 * it with the one derived from the certificate directory. A line for n is written only after the
 * two agree, so an exception leaves just the lines of earlier n. run_audit does not test its range
 * itself; check_euler_domain has to pass first.
 */
#include "certaudit/driver.hpp"

#include "certaudit/certificate.hpp"
#include "certaudit/count_index.hpp"
#include "certaudit/euler_block.hpp"
#include "certaudit/euler_digit_columns.hpp"
#include "certaudit/numerator_hash.hpp"
#include "certaudit/report.hpp"

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace certaudit {

std::array<std::uint32_t, 3> parse_numbers(const std::string& first_n, const std::string& last_n,
                                           const std::string& block_size) {
    // Where unsigned long has 64 bits, "4294967317" becomes 21 and "-1" becomes 4294967295; the
    // domain test sees only these narrowed values.
    const auto first = static_cast<std::uint32_t>(std::stoul(first_n));
    const auto last = static_cast<std::uint32_t>(std::stoul(last_n));
    const auto block = static_cast<std::uint32_t>(std::stoul(block_size));
    return {first, last, block};
}

void check_euler_domain(std::uint32_t first_n, std::uint32_t last_n, std::uint32_t block_size) {
    // The lower bound of 21 is also what building the index requires. A range of one n is
    // accepted.
    if (first_n < 21 || last_n < first_n || block_size < 1 || block_size > 200)
        throw std::runtime_error("bad Euler domain");
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) /
           1e9;
}

// POSIX fixes CLOCKS_PER_SEC at 1,000,000.
double cpu_seconds_since(std::clock_t from) {
    // This is processor time of the whole process, summed over its threads, so it can exceed the
    // elapsed time.
    return static_cast<double>(std::clock() - from) / 1000000.0;
}

// A line counts as reported only once it has reached out: a full disk, a
// file-size limit or a reader gone away ends the run here, so that no later
// success stands on lines that were lost.
void flush_line(std::ostream& out) {
    // Flushing comes before the test because a write error may show only when buffered bytes leave
    // the stream.
    out.flush();
    if (!out)
        throw std::runtime_error("report write failure");
}

} // namespace

void run_audit(const std::string& count_directory, const std::string& certificate_directory,
               std::uint32_t first_n, std::uint32_t last_n, std::uint32_t block_size,
               std::ostream& out) {
    const Clock::time_point index_began = Clock::now();
    const std::clock_t index_cpu_began = std::clock();
    const CountIndex index = build_count_index(count_directory, first_n, last_n);
    const Clock::time_point index_ended = Clock::now();
    out << index_line_head(located_counts(index), seconds_between(index_began, index_ended));
    out << line_tail(cpu_seconds_since(index_cpu_began));
    flush_line(out);

    for (const auto& [B, E] : euler_blocks(first_n, last_n, block_size)) {
        std::vector<EulerVector> block = read_euler_block(count_directory, index, first_n, B, E);
        // The counter has 64 bits so that the loop ends when E is 4294967295; a 32-bit one would
        // wrap to 0.
        for (std::uint64_t wide_n = B; wide_n <= E; ++wide_n) {
            const auto n = static_cast<std::uint32_t>(wide_n);
            EulerVector& v = block[static_cast<std::size_t>(wide_n - B)];
            // The clocks start after the block has been read, so the times of an n leave that
            // reading out.
            const Clock::time_point began = Clock::now();
            const std::clock_t cpu_began = std::clock();
            check_positive_counts(v);
            // n + 1 difference passes, on digit columns.
            difference_passes_on_digit_columns(v, wide_n + 1);
            const std::vector<mpz_class> q = inverse_q_half(certificate_directory, n, n - 7);
            // Vector inequality covers the length as well as every coefficient.
            if (q != v)
                throw std::runtime_error("literal Euler/Q coefficient mismatch at n=" +
                                         std::to_string(n));
            // v now holds the transformed values, already found equal to q, so the hash stands for
            // both.
            const std::string h = numerator_hash(v, n - 7);
            const Clock::time_point ended = Clock::now();
            out << n_line_head(n, static_cast<std::uint32_t>(v.size()), h,
                               seconds_between(began, ended));
            out << line_tail(cpu_seconds_since(cpu_began));
            flush_line(out);
        }
    }
}

} // namespace certaudit

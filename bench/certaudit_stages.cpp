// certaudit_stages COUNT_DIR CERT_DIR FIRST LAST STEP: where certaudit's CPU
// time goes, stage by stage, on every STEP-th n of FIRST .. LAST: the count
// index, the reading of one n's counts, the Euler differencing, the certificate's
// decompression, its parsing and checks, the expansion of the Q row, the
// comparison, and the decimal text with its SHA-256.
#include "certaudit/certificate.hpp"
#include "certaudit/count_index.hpp"
#include "certaudit/euler_block.hpp"
#include "certaudit/euler_digit_columns.hpp"
#include "certaudit/numerator_hash.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

// std::clock counts the processor time of the whole process, so time spent waiting for the disk is
// left out; only differences of two readings are used.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: certaudit_stages COUNT_DIR CERT_DIR FIRST LAST STEP\n");
        return 2;
    }
    const std::string counts = argv[1], certificates = argv[2];
    const auto first = static_cast<std::uint32_t>(std::stoul(argv[3]));
    const auto last = static_cast<std::uint32_t>(std::stoul(argv[4]));
    const auto step = static_cast<std::uint32_t>(std::stoul(argv[5]));
    double t = cpu_seconds();
    // The index covers every n of the range, whatever STEP is, so its time does not shrink with a
    // larger STEP as the other stages do.
    const auto index = certaudit::build_count_index(counts, first, last);
    const double index_seconds = cpu_seconds() - t;
    double read = 0, differencing = 0, gunzip = 0, parse = 0, expand = 0, compare = 0, hash = 0;
    unsigned evaluated = 0;
    for (std::uint32_t n = first; n <= last; n += step) {
        t = cpu_seconds();
        // A block of one n. The index's row 0 belongs to first, so first goes along to find the
        // row of n.
        auto block = certaudit::read_euler_block(counts, index, first, n, n);
        read += cpu_seconds() - t;
        t = cpu_seconds();
        // A reference, since the differencing works in place: the counts in block[0] become the
        // Euler coefficients that are compared and hashed below.
        certaudit::EulerVector& v = block[0];
        certaudit::check_positive_counts(v);
        certaudit::difference_passes_on_digit_columns(v, std::uint64_t{n} + 1);
        differencing += cpu_seconds() - t;
        t = cpu_seconds();
        const std::string text = certaudit::certificate_text(certaudit::certificate_path(certificates, n),
                                                             certaudit::q_text_cap(n));
        gunzip += cpu_seconds() - t;
        t = cpu_seconds();
        const auto row = certaudit::parse_q_row(text, static_cast<std::size_t>(certaudit::q_coefficient_digits(n)));
        // For n = 21, h is 7 and the row must hold 9 integers: n, then Q_0 to Q_7.
        certaudit::check_q_row(row, n, (n - 7) / 2);
        parse += cpu_seconds() - t;
        t = cpu_seconds();
        const auto q = certaudit::expand_q_half(row, n - 7);
        expand += cpu_seconds() - t;
        t = cpu_seconds();
        // Equal vectors are compared to their last entry, so a passing n shows the full cost.
        if (q != v) {
            std::fprintf(stderr, "mismatch at n = %u\n", n);
            return 1;
        }
        compare += cpu_seconds() - t;
        t = cpu_seconds();
        const std::string h = certaudit::numerator_hash(v, n - 7);
        hash += cpu_seconds() - t;
        ++evaluated;
    }
    // The times are sums over the evaluated n, not averages.
    std::printf("stages, CPU s over %u n (every %u-th of %u .. %u): index %.3f, reading %.3f, "
                "Euler differencing %.3f, gunzip %.3f, parse and checks %.3f, expansion %.3f, "
                "comparison %.3f, decimal text and SHA-256 %.3f\n",
                evaluated, step, first, last, index_seconds, read, differencing, gunzip, parse, expand, compare, hash);
    return 0;
}

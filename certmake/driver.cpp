/*
 * Turns a range of n into certificate files, one block of count vectors at a time. For each n the
 * counts become Euler coefficients, then the Q row, then a compressed file, so a failure leaves
 * the certificates of earlier n in place.
 */
#include "certmake/driver.hpp"

#include "certaudit/count_index.hpp"
#include "certaudit/euler_block.hpp"
#include "certmake/certificate_file.hpp"
#include "certmake/euler.hpp"
#include "certmake/q_row.hpp"

#include <stdexcept>

namespace certmake {

std::uint32_t parse_n(const std::string& text) {
    return static_cast<std::uint32_t>(std::stoul(text));
}

// From 21 up, the n - 7 taken below cannot wrap around.
void check_range(std::uint32_t first_n, std::uint32_t last_n) {
    if (first_n < 21 || last_n < first_n)
        throw std::runtime_error("bad certificate range");
}

std::uint32_t make_certificates(const std::string& count_dir, const std::string& cert_dir,
                                std::uint32_t first_n, std::uint32_t last_n) {
    const certaudit::CountIndex index = certaudit::build_count_index(count_dir, first_n, last_n);
    std::uint32_t written = 0;
    for (const auto& [B, E] : certaudit::euler_blocks(first_n, last_n, count_block_size)) {
        std::vector<certaudit::EulerVector> block =
            certaudit::read_euler_block(count_dir, index, first_n, B, E);
        // A 64-bit counter still ends when E is the largest 32-bit value.
        for (std::uint64_t wide_n = B; wide_n <= E; ++wide_n) {
            const auto n = static_cast<std::uint32_t>(wide_n);
            certaudit::EulerVector& counts = block[static_cast<std::size_t>(wide_n - B)];
            const std::vector<mpz_class> euler = euler_coefficients(counts, n);
            certaudit::EulerVector().swap(counts); // this n's counts are done with
            // euler[0] is counts[0] unchanged, as the binomial factor's constant term is 1, so
            // this tests the count of alphabet 1.
            if (euler[0] != 1)
                throw std::runtime_error("nonpositive Euler constant");
            const std::vector<mpz_class> q = q_coefficients(euler, n - 7);
            if (q[0] <= 0)
                throw std::runtime_error("nonpositive Q constant");
            write_certificate(certificate_name(cert_dir, n), certificate_text(n, q));
            ++written;
        }
    }
    return written;
}

} // namespace certmake

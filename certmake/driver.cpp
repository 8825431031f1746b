#include "certmake/driver.hpp"

#include "certmake/certificate_file.hpp"
#include "certmake/count_source.hpp"
#include "certmake/euler.hpp"
#include "certmake/q_row.hpp"

#include <fstream>
#include <stdexcept>

namespace certmake {

std::uint32_t parse_n(const std::string& text) {
    return static_cast<std::uint32_t>(std::stoul(text));
}

void check_range(std::uint32_t first_n, std::uint32_t last_n) {
    if (first_n < 21 || last_n < first_n)
        throw std::runtime_error("bad certificate range");
}

std::uint32_t make_certificates(const std::string& count_dir, const std::string& cert_dir,
                                std::uint32_t first_n, std::uint32_t last_n) {
    const std::uint32_t alphabets = slots(last_n);
    std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> where(alphabets);
    for (std::uint32_t a = 1; a <= alphabets; ++a)
        where[a - 1] = locate_counts(count_path(count_dir, a), a, first_n, last_n);

    std::uint32_t written = 0;
    std::vector<unsigned char> bytes;
    for (std::uint64_t n = first_n; n <= last_n; ++n) {
        const std::uint32_t K = slots(static_cast<std::uint32_t>(n));
        std::vector<mpz_class> counts(K);
        for (std::uint32_t a = 1; a <= K; ++a) {
            const auto [offset, length] = where[a - 1][n - first_n];
            const std::string path = count_path(count_dir, a);
            std::ifstream in(path, std::ios::binary);
            bytes.assign(length, 0);
            if (length == 0 || !in.seekg(static_cast<std::streamoff>(offset)) ||
                !in.read(reinterpret_cast<char*>(bytes.data()), length))
                throw std::runtime_error("malformed count file: " + path);
            mpz_import(counts[a - 1].get_mpz_t(), length, 1, 1, 1, 0, bytes.data());
        }
        const unsigned long degree = n - 7;
        const std::vector<mpz_class> euler = euler_coefficients(std::move(counts), n);
        if (euler[0] != 1)
            throw std::runtime_error("nonpositive Euler constant");
        const std::vector<mpz_class> q = q_coefficients(euler, static_cast<std::uint32_t>(degree));
        if (q[0] <= 0)
            throw std::runtime_error("nonpositive Q constant");
        write_certificate(certificate_name(cert_dir, static_cast<std::uint32_t>(n)),
                          certificate_text(static_cast<std::uint32_t>(n), q));
        ++written;
    }
    return written;
}

} // namespace certmake

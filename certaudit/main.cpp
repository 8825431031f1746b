// certaudit count_directory certificate_directory first_n last_n block_size:
// verifies the Euler coefficients of first_n .. last_n against certificates.
#include "certaudit/driver.hpp"
#include "certaudit/gmp_memory.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: certaudit count_directory certificate_directory first_n last_n "
                     "block_size\n";
        return 2;
    }
    certaudit::throw_on_gmp_exhaustion();
    certaudit::reuse_large_blocks();
    try {
        const auto [first_n, last_n, block_size] =
            certaudit::parse_numbers(argv[3], argv[4], argv[5]);
        certaudit::check_euler_domain(first_n, last_n, block_size);
        certaudit::run_audit(argv[1], argv[2], first_n, last_n, block_size, std::cout);
        // Success only for a report that has reached its file.
        std::cout.flush();
        if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout))
            throw std::runtime_error("report write failure");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return 1;
    }
}

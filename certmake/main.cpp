// certmake count_dir cert_dir first_n last_n: writes the certificate of every
// n of the range from the count files in count_dir.
#include "certmake/driver.hpp"
#include "certaudit/gmp_memory.hpp"

#include <chrono>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: certmake count_dir cert_dir first_n last_n\n";
        return 2;
    }
    certaudit::throw_on_gmp_exhaustion();
    try {
        const std::uint32_t first_n = certmake::parse_n(argv[3]);
        const std::uint32_t last_n = certmake::parse_n(argv[4]);
        certmake::check_range(first_n, last_n);
        const auto began = std::chrono::steady_clock::now();
        const std::uint32_t written =
            certmake::make_certificates(argv[1], argv[2], first_n, last_n);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::cout << "{\"certificates\":" << written << ",\"seconds\":" << seconds << "}\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return 1;
    }
}

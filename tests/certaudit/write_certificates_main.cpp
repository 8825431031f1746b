// certaudit_certificates count_directory certificate_directory first_n last_n:
// writes test certificates derived from the count files (for the benchmark).
#include "certificate_fixture.hpp"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: certaudit_certificates count_directory certificate_directory "
                     "first_n last_n\n";
        return 2;
    }
    try {
        write_certificates(argv[1], argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])),
                           static_cast<std::uint32_t>(std::stoul(argv[4])));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return 1;
    }
}

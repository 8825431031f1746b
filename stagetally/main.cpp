// stagetally limit start alphabet output: writes the count file of one alphabet.
#include "stagetally/driver.hpp"
#include "stagetally/gmp_memory.hpp"

#include <chrono>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: stagetally limit start alphabet output\n";
        return 2;
    }
    // Installed before the first mpz_class exists: GMP must not be handed a block that came from a
    // different allocator.
    stagetally::throw_on_gmp_exhaustion();
    try {
        const auto [limit, start, alphabet] = stagetally::parse_numbers(argv[1], argv[2], argv[3]);
        // Runs before write_count_file, so a rejected range ends the run before the temporary
        // output is opened.
        stagetally::check_domain(limit, start, alphabet);
        const auto began = std::chrono::steady_clock::now();
        const std::int32_t records = stagetally::write_count_file(limit, start, alphabet, argv[4]);
        const auto ended = std::chrono::steady_clock::now();
        const double seconds =
            static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(ended - began).count()) /
            1e9;
        // Reached only once write_count_file has returned, so a failed run prints no summary.
        std::cout << stagetally::summary_line(alphabet, records, seconds);
        std::cout.flush();
        return 0;
    } catch (const std::exception& e) {
        // std::bad_alloc derives from std::exception, so exhausted memory also ends here with
        // status 1.
        std::cerr << "ERROR: " << e.what() << "\n";
        return 1;
    }
}

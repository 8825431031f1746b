// plaintally limit start alphabet output: recomputes the count file of one
// alphabet from the undivided transfer chain.
#include "plaintally/driver.hpp"
#include "plaintally/gmp_memory.hpp"

#include <chrono>
#include <exception>
#include <iostream>

// Checks the argument count, then parses, validates, replays and prints one summary line, in that
// order; exits with 2 on a wrong count, 1 on a caught exception, 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: plaintally limit start alphabet output\n";
        return 2;
    }
    // Comes before any number work: GMP by default aborts the process when allocation fails, which
    // the catch below could not report.
    plaintally::throw_on_gmp_exhaustion();
    try {
        const auto [limit, start, alphabet] = plaintally::parse_numbers(argv[1], argv[2], argv[3]);
        plaintally::check_domain(limit, start, alphabet);
        // Monotonic, so system clock changes cannot skew the interval, which leaves out parsing
        // and the domain check.
        const auto began = std::chrono::steady_clock::now();
        const std::uint32_t records = plaintally::replay(limit, start, alphabet, argv[4]);
        const auto ended = std::chrono::steady_clock::now();
        const auto nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(ended - began).count();
        // Nanoseconds become seconds: 2500000000 gives 2.5.
        std::cout << plaintally::summary_line(alphabet, records,
                                              static_cast<double>(nanoseconds) / 1e9);
        std::cout.flush();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return 1;
    }
}

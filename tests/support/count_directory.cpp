/*
 * Produces real count files by running the stagetally program once per alphabet, one run after
 * another, and stopping at the first that fails.
 */
#include "support/count_directory.hpp"

#include "reference/alphabets.hpp"
#include "support/process.hpp"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

// Four is a minimum width: 7 gives alphabet_0007.bin and 12345 gives alphabet_12345.bin. Ten
// digits, the most a 32-bit value has, still fit the buffer.
std::string count_file_name(std::uint32_t alphabet) {
    char name[32];
    std::snprintf(name, sizeof name, "alphabet_%04u.bin", alphabet);
    return name;
}

void write_count_directory(const std::string& stagetally, const std::string& dir,
                           std::uint32_t limit) {
    std::filesystem::create_directories(dir);
    for (std::uint32_t a = 1; a <= reference::slot_count(limit); ++a) {
        const ProcessResult r = run_process(
            {stagetally, std::to_string(limit), "21", std::to_string(a), dir + "/" + count_file_name(a)});
        if (r.status != 0)
            throw std::runtime_error("stagetally " + std::to_string(limit) + " 21 " +
                                     std::to_string(a) + " failed: " + r.err);
    }
}

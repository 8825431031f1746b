#pragma once
// Running the two generators under conditions the ordinary tests do not
// make: a file-size limit, and a kill at a chosen moment.
#include "support/process.hpp"

#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

// One of the two generators: its name, its binary and the message it ends
// with when its output cannot be written.
struct Generator {
    const char* name;
    std::string binary;
    std::string failure_message; // the message of a failed write
};

void PrintTo(const Generator& g, std::ostream* os);

std::vector<std::string> generator_argv(const Generator& g, const std::string& limit,
                                        const std::string& start, const std::string& alphabet,
                                        const std::string& output);

// Runs argv with its file-size limit (RLIMIT_FSIZE) set to max_file_bytes and
// SIGXFSZ ignored, so that a write past the limit fails with EFBIG instead
// of killing the process. Standard output and error go through pipes, which
// the limit does not apply to.
ProcessResult run_with_file_limit(const std::vector<std::string>& argv,
                                  unsigned long long max_file_bytes);

// Starts argv with standard input, output and error on /dev/null.
pid_t start_quietly(const std::vector<std::string>& argv);

// Whole seconds as a double between two steady-clock readings.
double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b);

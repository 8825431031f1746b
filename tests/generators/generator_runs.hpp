#pragma once
// The two generators as one table, for tests that run both programs over
// the same cases, and ways of running them under conditions the ordinary
// runs do not make: a file-size limit, a kill at a chosen moment, a
// preloaded library that watches and fails fsync.
#include "support/process.hpp"

#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

enum class Program { stagetally, plaintally };

// One generator with the messages it ends with. The two read their numbers
// differently (stoi against stoul) and open their temporary output
// differently: stagetally stops at once when it cannot, plaintally finds
// out when it closes the file, after the whole computation.
struct Generator {
    Program program;
    const char* name;
    std::string binary;
    std::string usage;              // standard error of a wrong argument count
    std::string domain_failure;     // numbers read, but outside the domain
    std::string conversion_failure; // a number the conversion cannot read
    std::string output_failure;     // a write, close or fsync that failed
    std::string refusal;            // the temporary output could not be opened or locked
    std::string rename_failure;     // the complete temporary could not be renamed
};

void PrintTo(const Generator& g, std::ostream* os);

// stagetally, then plaintally.
const std::vector<Generator>& generators();
const Generator& generator(Program program);

// Which programs a case of a table is run for: most cases hold for both;
// a few depend on how one program reads its numbers or on its size limits.
enum class RunFor { both, stagetally, plaintally };

inline bool runs_for(RunFor run_for, Program program) {
    return run_for == RunFor::both || (run_for == RunFor::stagetally) ==
                                          (program == Program::stagetally);
}

// Every (generator, case) pair whose case holds for that generator, for
// testing::ValuesIn; Case has a member run_for.
template <class Case>
std::vector<std::tuple<Generator, Case>> generator_cases(const std::vector<Case>& cases) {
    std::vector<std::tuple<Generator, Case>> pairs;
    for (const Generator& g : generators())
        for (const Case& c : cases)
            if (runs_for(c.run_for, g.program))
                pairs.emplace_back(g, c);
    return pairs;
}

// A pair of generator_cases shows as its program and its case's name.
template <class Case> void PrintTo(const std::tuple<Generator, Case>& pair, std::ostream* os) {
    *os << std::get<0>(pair).name << " " << std::get<1>(pair).name;
}

// Test names "program_case" for a suite over generator_cases.
struct GeneratorCaseName {
    template <class Info> std::string operator()(const Info& info) const {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    }
};

std::vector<std::string> generator_argv(const Generator& g, const std::string& limit,
                                        const std::string& start, const std::string& alphabet,
                                        const std::string& output);

// The environment that preloads the sync shim: every open, write, fsync
// and rename of the program is logged in log; fail_fsync "file" or "dir" makes
// fsync fail with EIO on regular files or on directories.
std::vector<std::string> sync_shim_env(const std::string& log, const std::string& fail_fsync = "");

// The environment that preloads the sync shim to hold the program at the
// rename of its temporary output: it creates prefix + ".held" there and
// renames once prefix + ".go" exists.
std::vector<std::string> hold_rename_env(const std::string& prefix);

// Runs argv with its file-size limit (RLIMIT_FSIZE) set to max_file_bytes and
// SIGXFSZ ignored, so that a write past the limit fails with EFBIG instead
// of killing the process. Standard output and error go through pipes, which
// the limit does not apply to.
ProcessResult run_with_file_limit(const std::vector<std::string>& argv,
                                  unsigned long long max_file_bytes);

// Whole seconds as a double between two steady-clock readings.
double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b);

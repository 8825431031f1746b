#pragma once
// Runs a built program as a child process and captures what it leaves behind:
// exit status, standard output and standard error.
#include <string>
#include <vector>

struct ProcessResult {
    int status = -1; // exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
    bool timed_out = false; // killed by run_process_within at its time limit
};

// argv[0] is the path of the executable; no shell is involved. extra_env
// entries ("NAME=value") are added to the inherited environment and take
// precedence over it. A working_directory other than "" is the child's.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {},
                          const std::string& working_directory = "");

// run_process for a run that could hang (a blocking open, a lock waited
// for): past seconds the child is killed (SIGKILL) and timed_out set, so
// that the test fails instead of waiting for ever.
ProcessResult run_process_within(double seconds, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extra_env = {},
                                 const std::string& working_directory = "");

// Starts argv without waiting: standard input on /dev/null, standard output
// and error into the files out and err (created or truncated; by default
// both discarded), extra_env as for run_process. For runs that a test kills
// or races against each other; wait_status collects the exit status.
int start_process(const std::vector<std::string>& argv, const std::string& out = "/dev/null",
                  const std::string& err = "/dev/null",
                  const std::vector<std::string>& extra_env = {});

// Waits for the child pid: its exit status, or 128 + signal number when killed.
int wait_status(int pid);

// A run of a program with its peak memory and wall time.
struct MeasuredRun {
    ProcessResult result;
    long peak_rss_kib = 0; // the program's peak resident set
    double seconds = 0;
};

// Runs argv like run_process, through the measure_child helper, which
// reports the program's peak resident set (getrusage RUSAGE_CHILDREN once
// it is reaped) without the test's own pages. When address_space_bytes is
// not 0, it is the program's address-space limit (RLIMIT_AS), so that an
// allocation beyond it fails inside the program.
MeasuredRun run_measured(const std::vector<std::string>& argv,
                         unsigned long long address_space_bytes = 0,
                         const std::vector<std::string>& extra_env = {});

// The lines of a program's output, without their newline characters.
std::vector<std::string> lines_of(const std::string& text);

// Reads a whole file as bytes; an absent file gives an empty string and exists == false.
std::string read_bytes(const std::string& path, bool* exists = nullptr);
void write_bytes(const std::string& path, const std::string& bytes);
bool path_exists(const std::string& path);

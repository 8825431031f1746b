/*
 * Supplies the generator table and the argument and environment lists that tests pass to a child
 * process, and runs one child itself under a file-size limit. The table's strings are the exact
 * texts a test compares with a run's standard error, so they change together with the programs.
 * The limited run prepares its arguments, forks, drains both pipes to their end and then collects
 * the exit status, in that order.
 */
#include "generator_runs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

extern char** environ;

void PrintTo(const Generator& g, std::ostream* os) {
    *os << g.name;
}

const std::vector<Generator>& generators() {
    static const std::vector<Generator> table{
        {Program::stagetally, "stagetally", STAGETALLY_BIN,
         "usage: stagetally limit start alphabet output\n", "unsupported range", "stoi",
         "output failure", "cannot open temporary output", "rename failure"},
        // plaintally does not test its open: a temporary output it cannot
        // open or lock shows as a failed close at the end of the run.
        {Program::plaintally, "plaintally", PLAINTALLY_BIN,
         "usage: plaintally limit start alphabet output\n", "bad replay domain", "stoul",
         "replay output failure", "replay output failure", "replay rename failure"},
    };
    return table;
}

const Generator& generator(Program program) {
    // The index relies on the table's order: stagetally at 0, plaintally at 1. Reordering the rows
    // would silently swap the two.
    return generators()[program == Program::stagetally ? 0 : 1];
}

std::vector<std::string> sync_shim_env(const std::string& log, const std::string& fail_fsync) {
    // The shim is not linked first; AddressSanitizer must not object to that.
    std::vector<std::string> env{"LD_PRELOAD=" SYNC_SHIM_LIB, "TALLY_SHIM_LOG=" + log,
                                 "TALLY_SHIM_LOG_OPEN=1", "TALLY_SHIM_LOG_WRITE=1",
                                 "ASAN_OPTIONS=verify_asan_link_order=0"};
    // An empty fail_fsync leaves the variable out altogether.
    if (!fail_fsync.empty())
        env.push_back("TALLY_SHIM_FAIL_FSYNC=" + fail_fsync);
    return env;
}

std::vector<std::string> hold_rename_env(const std::string& prefix) {
    return {"LD_PRELOAD=" SYNC_SHIM_LIB, "TALLY_SHIM_HOLD_RENAME=" + prefix,
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::vector<std::string> generator_argv(const Generator& g, const std::string& limit,
                                        const std::string& start, const std::string& alphabet,
                                        const std::string& output) {
    return {g.binary, limit, start, alphabet, output};
}

namespace {

// The pointers borrow the strings' storage, so argv must outlive the result and stay unmodified.
// The closing null is what execve needs to find the end.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

} // namespace

ProcessResult run_with_file_limit(const std::vector<std::string>& argv,
                                  unsigned long long max_file_bytes) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Built before the fork, since growing a vector allocates, which the child may not safely do.
    std::vector<char*> args = c_argv(argv);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const rlimit limit{max_file_bytes, max_file_bytes};
        const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // The limit and the ignored signal both survive execve. dup2 clears close-on-exec on 0, 1
        // and 2, while the original descriptors close at the exec.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_IGN) == SIG_ERR ||
            null_in < 0 || dup2(null_in, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
            dup2(err_pipe[1], 2) < 0)
            _exit(127);
        execve(args[0], args.data(), environ);
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file and the loop below
    // would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_pipes = 2;
    // Both pipes are served together, so a child filling one cannot block while the parent waits
    // on the other.
    while (open_pipes > 0) {
        if (poll(fds, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                // poll skips a negative descriptor and zeroes its revents.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    // Waiting before draining could deadlock on a child stuck writing to a full pipe.
    r.status = wait_status(pid);
    return r;
}

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
    // Fractions are kept: 1500 ms gives 1.5, and b earlier than a gives a negative result.
    return std::chrono::duration<double>(b - a).count();
}

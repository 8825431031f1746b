/*
 * Starts child processes with posix_spawn, waits for them and collects their status and output.
 * run_process and run_process_within share run_until, which captures output in unlinked temporary
 * files; run_measured puts the measure_child helper in front of the command and goes through
 * run_process. start_process only returns a pid, which the caller must hand to wait_status to reap
 * the child. Small file and text helpers follow at the end.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {
std::string slurp_fd(int fd) {
    std::string s;
    char buf[65536];
    // The child wrote through a duplicate of this descriptor, which shares its file offset.
    // Without the rewind, reading would begin where the child stopped.
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0)
            break;
        s.append(buf, static_cast<std::size_t>(got));
    }
    return s;
}

int anonymous_file() {
    // mkstemp writes the chosen name into this array, so it cannot be a string literal.
    char name[] = "/tmp/tally_capture_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    // The file lives on without a name until its last descriptor closes, so nothing is left in
    // /tmp. Unlike a pipe, it lets a child write a lot before anyone reads.
    unlink(name);
    return fd;
}

// Spawns argv with the file actions given and extra_env before the
// inherited environment; the pid.
pid_t spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions,
            const std::vector<std::string>& extra_env) {
    // These pointers borrow from the strings in argv and extra_env, which outlive the spawn call.
    // Both arrays must end in a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A repeated name stays in the array twice; getenv returns the first match, so extra_env wins
    // by coming first.
    std::vector<char*> env;
    for (const auto& e : extra_env)
        env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error code and does not search PATH, so argv must hold at least the
    // program's path.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    if (rc != 0)
        throw std::runtime_error("posix_spawn failed for " + argv[0]);
    return pid;
}
} // namespace

int start_process(const std::vector<std::string>& argv, const std::string& out,
                  const std::string& err, const std::vector<std::string>& extra_env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    try {
        const pid_t pid = spawn(argv, actions, extra_env);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
}

int wait_status(int pid) {
    int wstatus = 0;
    // A successful wait reaps the child, so a second call for the same pid throws.
    if (waitpid(pid, &wstatus, 0) != pid)
        throw std::runtime_error("waitpid failed");
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

namespace {

// Waits for pid, at most seconds when that is positive: then it is killed.
int wait_within(pid_t pid, double seconds, bool* timed_out) {
    // Zero or less means no limit, which is how run_process asks for a plain blocking wait.
    if (seconds <= 0)
        return wait_status(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int wstatus = 0;
        // With WNOHANG the result is 0 while the child still runs. Polling comes before the
        // deadline check, so a child found finished keeps its own status even when time is up.
        const pid_t got = waitpid(pid, &wstatus, WNOHANG);
        if (got == pid)
            return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        if (got < 0)
            throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            *timed_out = true;
            // The killed child must still be reaped; SIGKILL is signal 9, so its status reads 137.
            return wait_status(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProcessResult run_until(double seconds, const std::vector<std::string>& argv,
                        const std::vector<std::string>& extra_env,
                        const std::string& working_directory) {
    int out_fd = anonymous_file();
    int err_fd = anonymous_file();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    // The directory change happens in the child before the program is executed, so a relative
    // argv[0] is resolved from there.
    if (!working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    pid_t pid = 0;
    try {
        pid = spawn(argv, actions, extra_env);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        close(out_fd);
        close(err_fd);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
    ProcessResult r;
    // Waiting comes first, so that the captures are read only once the child has ended.
    r.status = wait_within(pid, seconds, &r.timed_out);
    r.out = slurp_fd(out_fd);
    r.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    return r;
}

} // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env,
                          const std::string& working_directory) {
    return run_until(0, argv, extra_env, working_directory);
}

ProcessResult run_process_within(double seconds, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extra_env,
                                 const std::string& working_directory) {
    return run_until(seconds, argv, extra_env, working_directory);
}

MeasuredRun run_measured(const std::vector<std::string>& argv,
                         unsigned long long address_space_bytes,
                         const std::vector<std::string>& extra_env) {
    char report[] = "/tmp/tally_measure_XXXXXX";
    const int report_fd = mkstemp(report);
    if (report_fd < 0)
        throw std::runtime_error("mkstemp failed");
    // Only the name is needed from here on, since the helper opens the report itself.
    close(report_fd);
    // The order is the helper's own: report, address-space limit, then the program with its
    // arguments.
    std::vector<std::string> measured = {MEASURE_CHILD_BIN, report,
                                         std::to_string(address_space_bytes)};
    measured.insert(measured.end(), argv.begin(), argv.end());
    MeasuredRun run;
    run.result = run_process(measured, extra_env);
    std::istringstream figures(read_bytes(report));
    unlink(report);
    // The report stays empty if the helper gives up before measuring. A program that cannot be
    // executed still yields figures, with status 127. The report is already removed when this
    // throws.
    if (!(figures >> run.peak_rss_kib >> run.seconds))
        throw std::runtime_error("measure_child wrote no figures for " + argv[0] + ": " +
                                 run.result.err);
    return run;
}

std::string read_bytes(const std::string& path, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    // Taken right after opening, so an empty file still counts as existing.
    if (exists)
        *exists = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// lstat does not follow links, so a dangling symbolic link counts as present.
bool path_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A final newline adds no extra entry, but blank lines are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// measure_child REPORT ADDRESS_SPACE_BYTES PROGRAM ARGS...: runs PROGRAM as
// its own child and writes "PEAK_RSS_KIB SECONDS\n" to REPORT, the peak
// from getrusage(RUSAGE_CHILDREN) once the child is reaped. A child forked
// straight from a test carries the test's own resident pages into its peak
// (the kernel keeps the larger of the pre-exec image and the program); this
// small, uninstrumented process in between keeps that share to its own few
// pages. ADDRESS_SPACE_BYTES, when not 0, is set as the child's RLIMIT_AS.
// Exits with the child's status, or 128 + the signal that ended it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: measure_child REPORT ADDRESS_SPACE_BYTES PROGRAM ARGS...\n");
        return 125;
    }
    const unsigned long long limit = std::strtoull(argv[2], nullptr, 10);
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return 126;
    if (pid == 0) {
        const rlimit address_space{limit, limit};
        if (limit != 0 && setrlimit(RLIMIT_AS, &address_space) != 0)
            _exit(127);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid)
        return 126;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    if (FILE* report = std::fopen(argv[1], "w")) {
        std::fprintf(report, "%ld %.6f\n", usage.ru_maxrss, seconds);
        std::fclose(report);
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

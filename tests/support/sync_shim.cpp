// A preloadable library for tests of the publication protocol. It records
// every fsync (with the path of its descriptor) and rename in the file named
// by TALLY_SHIM_LOG, and makes fsync fail with EIO on regular files when
// TALLY_SHIM_FAIL_FSYNC=file or on directories when TALLY_SHIM_FAIL_FSYNC=dir.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
void log_line(const std::string& line) {
    const char* path = std::getenv("TALLY_SHIM_LOG");
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

std::string fd_path(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("?");
}
} // namespace

extern "C" int fsync(int fd) {
    log_line("fsync " + fd_path(fd));
    struct stat st;
    const char* mode = std::getenv("TALLY_SHIM_FAIL_FSYNC");
    if (mode && fstat(fd, &st) == 0 &&
        ((std::strcmp(mode, "file") == 0 && S_ISREG(st.st_mode)) ||
         (std::strcmp(mode, "dir") == 0 && S_ISDIR(st.st_mode)))) {
        errno = EIO;
        return -1;
    }
    using fsync_fn = int (*)(int);
    static fsync_fn real = reinterpret_cast<fsync_fn>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    log_line(std::string("rename ") + from + " " + to);
    using rename_fn = int (*)(const char*, const char*);
    static rename_fn real = reinterpret_cast<rename_fn>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

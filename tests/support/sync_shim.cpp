// A preloadable library for tests of the publication protocol. It records
// every fsync (with the path of its descriptor) and rename in the file named
// by TALLY_SHIM_LOG, and makes fsync fail with EIO on regular files when
// TALLY_SHIM_FAIL_FSYNC=file or on directories when TALLY_SHIM_FAIL_FSYNC=dir.
// With TALLY_SHIM_LOG_OPEN=1 it also records every open with the flags that
// decide how a file is published: "open PATH O_WRONLY|O_CREAT|O_NOFOLLOW";
// with TALLY_SHIM_LOG_WRITE=1 every write, "write PATH".
// TALLY_SHIM_HOLD_RENAME=PREFIX holds the program at the rename of a file
// whose name ends in ".tmp": it creates PREFIX.held and waits until
// PREFIX.go exists (two minutes at most, so that a test gone wrong leaves
// no program behind) before it renames: a test can act while a writer sits
// between its last write and its rename.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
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

// The access mode and the flags that matter for publishing a file, in a
// fixed order.
std::string open_flags(int flags) {
    const int access = flags & O_ACCMODE;
    std::string text = access == O_WRONLY ? "O_WRONLY" : access == O_RDWR ? "O_RDWR" : "O_RDONLY";
    const struct {
        int flag;
        const char* name;
    } named[] = {{O_CREAT, "O_CREAT"},   {O_EXCL, "O_EXCL"},         {O_TRUNC, "O_TRUNC"},
                 {O_APPEND, "O_APPEND"}, {O_NOFOLLOW, "O_NOFOLLOW"}, {O_DIRECTORY, "O_DIRECTORY"}};
    for (const auto& f : named)
        if (flags & f.flag)
            text += std::string("|") + f.name;
    return text;
}

void log_open(const char* path, int flags) {
    const char* wanted = std::getenv("TALLY_SHIM_LOG_OPEN");
    if (wanted && std::strcmp(wanted, "1") == 0)
        log_line(std::string("open ") + path + " " + open_flags(flags));
}

// The mode argument is there only when the flags create a file.
mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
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

namespace {
bool ends_in_tmp(const char* path) {
    const std::size_t length = std::strlen(path);
    return length >= 4 && std::strcmp(path + length - 4, ".tmp") == 0;
}

void hold_before_rename(const char* from) {
    const char* prefix = std::getenv("TALLY_SHIM_HOLD_RENAME");
    if (!prefix || !ends_in_tmp(from))
        return;
    if (FILE* f = std::fopen((std::string(prefix) + ".held").c_str(), "w"))
        std::fclose(f);
    const std::string go = std::string(prefix) + ".go";
    for (int waited = 0; waited < 12000 && access(go.c_str(), F_OK) != 0; ++waited)
        usleep(10000);
}
} // namespace

extern "C" int rename(const char* from, const char* to) {
    log_line(std::string("rename ") + from + " " + to);
    hold_before_rename(from);
    using rename_fn = int (*)(const char*, const char*);
    static rename_fn real = reinterpret_cast<rename_fn>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    const char* wanted = std::getenv("TALLY_SHIM_LOG_WRITE");
    if (wanted && std::strcmp(wanted, "1") == 0)
        log_line("write " + fd_path(fd));
    using write_fn = ssize_t (*)(int, const void*, size_t);
    static write_fn real = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    return real(fd, data, size);
}

// The generators call open; glibc's fortified headers may route it through
// __open_2, and a 64-bit offset build through open64.
extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    log_open(path, flags);
    using open_fn = int (*)(const char*, int, ...);
    static open_fn real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    log_open(path, flags);
    using open_fn = int (*)(const char*, int, ...);
    static open_fn real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "open64"));
    return real(path, flags, mode);
}

extern "C" int __open_2(const char* path, int flags) {
    log_open(path, flags);
    using open_fn = int (*)(const char*, int);
    static open_fn real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "__open_2"));
    return real(path, flags);
}

// A preloadable library for the tests of certmake's publication.
// - TALLY_SHIM_PUBLISH_BEFORE_LOCK=PATH: the first flock call first renames
//   the file of its descriptor to PATH, as a second writer that published
//   this temporary between the caller's open and its lock would.
// - TALLY_SHIM_SLOW_WRITE=MICROSECONDS: writes to a file whose name ends in
//   ".tmp" go out 64 bytes at a time with that pause before each piece, a
//   slow disk that widens every window two writers could meet in.
// - TALLY_SHIM_FULL_DISK=1: those writes fail with ENOSPC instead.
// - TALLY_SHIM_NO_MEMORY_IN=gzdopen or deflateInit2_: that zlib function
//   fails as it does when its allocation fails (gzdopen returns null,
//   deflateInit2_, which gzip's first write calls inside zlib, returns
//   Z_MEM_ERROR), and creates the file TALLY_SHIM_NO_MEMORY_MARK to show
//   that the call was seen.
#include <dlfcn.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::string fd_path(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// True, and the mark left, when name is the zlib function to starve.
bool out_of_memory_in(const char* name) {
    const char* chosen = std::getenv("TALLY_SHIM_NO_MEMORY_IN");
    if (!chosen || std::strcmp(chosen, name) != 0)
        return false;
    if (const char* mark = std::getenv("TALLY_SHIM_NO_MEMORY_MARK"))
        if (FILE* f = std::fopen(mark, "w"))
            std::fclose(f);
    return true;
}
} // namespace

extern "C" int flock(int fd, int operation) {
    static bool done = false;
    const char* to = std::getenv("TALLY_SHIM_PUBLISH_BEFORE_LOCK");
    if (to && !done) {
        done = true;
        const std::string from = fd_path(fd);
        if (!from.empty())
            std::rename(from.c_str(), to);
    }
    using flock_fn = int (*)(int, int);
    static flock_fn real = reinterpret_cast<flock_fn>(dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using write_fn = ssize_t (*)(int, const void*, size_t);
    static write_fn real = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    const char* pause = std::getenv("TALLY_SHIM_SLOW_WRITE");
    const char* full = std::getenv("TALLY_SHIM_FULL_DISK");
    const std::string path = pause || full ? fd_path(fd) : std::string();
    if ((!pause && !full) || path.size() < 4 || path.compare(path.size() - 4, 4, ".tmp") != 0)
        return real(fd, data, size);
    if (full) {
        errno = ENOSPC;
        return -1;
    }
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        usleep(static_cast<useconds_t>(std::atoi(pause)));
        const ssize_t put = real(fd, bytes + done, std::min<size_t>(size - done, 64));
        if (put < 0)
            return done > 0 ? static_cast<ssize_t>(done) : put;
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(done);
}

extern "C" gzFile gzdopen(int fd, const char* mode) {
    if (out_of_memory_in("gzdopen"))
        return nullptr;
    using gzdopen_fn = gzFile (*)(int, const char*);
    static gzdopen_fn real = reinterpret_cast<gzdopen_fn>(dlsym(RTLD_NEXT, "gzdopen"));
    return real(fd, mode);
}

extern "C" int deflateInit2_(z_streamp strm, int level, int method, int window_bits,
                             int memory_level, int strategy, const char* version, int stream_size) {
    if (out_of_memory_in("deflateInit2_"))
        return Z_MEM_ERROR;
    using init_fn = int (*)(z_streamp, int, int, int, int, int, const char*, int);
    static init_fn real = reinterpret_cast<init_fn>(dlsym(RTLD_NEXT, "deflateInit2_"));
    return real(strm, level, method, window_bits, memory_level, strategy, version, stream_size);
}

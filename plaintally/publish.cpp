#include "plaintally/publish.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace plaintally {

namespace {

// Locked by us and still the regular file under the temporary name, with
// no other name: a writer that opened the name just before another renamed
// it to its output gets the lock only once that file is published, and must
// not write it; and a hard link at the name leads to another file's bytes.
bool locked_under_name(int fd, const std::string& temporary) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink != 1 ||
        ::lstat(temporary.c_str(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// O_NONBLOCK served only the open.
bool clear_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // "/name" lives in the root; "a//name" in "a".
    const std::size_t end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? std::string("/") : path.substr(0, end + 1);
}

void sync_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("replay output failure");
    const int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0)
        throw std::runtime_error("replay output failure");
}

int open_temporary(const std::string& temporary) {
    // Truncation waits for the lock: the file may be another writer's. The
    // open itself must not wait, as it would for a reader of a FIFO.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    if (!locked_under_name(fd, temporary) || !clear_nonblocking(fd) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void publish(int held, const std::string& temporary, const std::string& output) {
    if (::fsync(held) != 0) {
        ::close(held);
        throw std::runtime_error("replay output failure");
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        ::close(held);
        throw std::runtime_error("replay rename failure");
    }
    // The lock goes once the file is under its published name.
    ::close(held);
    sync_path(directory_of(output), O_RDONLY | O_DIRECTORY);
}

void close_and_publish(std::ostream& out, ReplayBuffer& buffer, const std::string& temporary,
                       const std::string& output) {
    // flock belongs to the open file description: the duplicate keeps the
    // lock after the stream's own descriptor is closed.
    const int held = buffer.is_open() ? ::fcntl(buffer.fd(), F_DUPFD_CLOEXEC, 0) : -1;
    const bool closed = buffer.close() != nullptr;
    if (held < 0 || !closed || !out) {
        if (held >= 0)
            ::close(held);
        throw std::runtime_error("replay output failure");
    }
    publish(held, temporary, output);
}

} // namespace plaintally

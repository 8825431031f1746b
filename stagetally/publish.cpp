#include "stagetally/publish.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace stagetally {

namespace {

// True when fd is now locked by us and is still the regular file under the
// temporary name, and under no other name. A writer may have opened the
// name just before another renamed it to its output and released the lock:
// the lock is then taken on the published file, which must not be written
// again. A second link would be another file's name for the inode the
// truncation and the writes would go to.
bool owns_temporary(int fd, const std::string& temporary) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1 &&
           ::lstat(temporary.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// O_NONBLOCK served only the open.
bool clear_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

std::string directory_of(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

// A rename is only durable once the directory entry reaches stable storage.
void sync_directory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("output failure");
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0)
        throw std::runtime_error("output failure");
}

} // namespace

int open_temporary(const std::string& temporary) {
    // No O_TRUNC: the file may belong to a writer still at work; it is cut
    // only once the lock shows that nobody else holds it. O_NONBLOCK: a FIFO
    // at the name would otherwise wait in open for a reader.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot open temporary output");
    if (!owns_temporary(fd, temporary) || !clear_nonblocking(fd) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot open temporary output");
    }
    return fd;
}

void publish(std::ostream& out, OutputBuffer& buffer, const std::string& temporary,
             const std::string& output) {
    // The lock belongs to the open file description, so a second descriptor
    // keeps it while the stream's own is closed.
    const int held = buffer.is_open() ? ::fcntl(buffer.fd(), F_DUPFD_CLOEXEC, 0) : -1;
    const bool closed = buffer.close() != nullptr;
    if (held < 0 || !closed || !out) {
        if (held >= 0)
            ::close(held);
        throw std::runtime_error("output failure");
    }
    // A rename is only durable once the file's data and then the directory
    // entry have reached stable storage; otherwise a crash can publish an
    // empty file.
    if (::fsync(held) != 0) {
        ::close(held);
        throw std::runtime_error("output failure");
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        ::close(held);
        throw std::runtime_error("rename failure");
    }
    ::close(held);
    sync_directory(directory_of(output));
}

} // namespace stagetally

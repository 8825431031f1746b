#include "plaintally/publish.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace plaintally {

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

void publish(const std::string& temporary, const std::string& output) {
    sync_path(temporary, O_RDONLY);
    if (std::rename(temporary.c_str(), output.c_str()) != 0)
        throw std::runtime_error("replay rename failure");
    sync_path(directory_of(output), O_RDONLY | O_DIRECTORY);
}

} // namespace plaintally

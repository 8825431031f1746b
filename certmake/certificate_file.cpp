#include "certmake/certificate_file.hpp"

#include "certaudit/decimal_text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace certmake {

std::string certificate_name(const std::string& dir, std::uint32_t n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04u", n);
    return dir + "/q_" + digits + ".json.gz";
}

std::string certificate_text(std::uint32_t n, const std::vector<mpz_class>& q) {
    // Each coefficient is written in place, into room for its digits and a
    // sign, then cut to its length: no text of its own to copy.
    std::size_t room = 32;
    for (const mpz_class& c : q)
        room += certaudit::decimal_room(c) + 3;
    std::string text;
    text.reserve(room);
    text.append("[");
    text.append(std::to_string(n));
    certaudit::DecimalScratch scratch;
    for (const mpz_class& c : q) {
        text.append(", ");
        if (sgn(c) < 0)
            text.push_back('-');
        const std::size_t at = text.size();
        text.resize(at + certaudit::decimal_room(c));
        text.resize(at + certaudit::write_decimal_magnitude(text.data() + at, c, scratch));
    }
    text.append("]\n");
    return text;
}

namespace {

// Closes the descriptor, and with it the lock, on every way out.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    const std::size_t end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? std::string("/") : path.substr(0, end + 1);
}

bool sync_directory(const std::string& dir) {
    const Descriptor d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d.fd >= 0 && ::fsync(d.fd) == 0;
}

// gzip-compresses text into fd through a duplicate descriptor, which gzclose
// closes; fd itself, and the lock on it, stay open. False when a write
// fails; memory zlib cannot get (its state and buffers, allocated by gzdopen
// and at the first write) is std::bad_alloc, as everywhere else.
bool write_gzip(int fd, const std::string& text) {
    const int copy = ::dup(fd);
    if (copy < 0)
        return false;
    // Huffman coding only ("h"): the text is decimal digits, commas and a
    // few brackets, where deflate's string matcher finds almost nothing to
    // refer back to and spent about half of certmake's time; coding the
    // symbols alone is five to eight times faster and the file about 7 %
    // smaller (the certificate of n = 2000). Any gzip reader reads it.
    // With a valid mode and descriptor, gzdopen fails only for memory.
    gzFile out = gzdopen(copy, "wbh");
    if (!out) {
        ::close(copy);
        throw std::bad_alloc();
    }
    // Compressed bytes reach the file 128 KiB at a time rather than 8 KiB.
    if (gzbuffer(out, 1u << 17) != 0) {
        gzclose(out);
        throw std::bad_alloc();
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const unsigned piece =
            static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (gzwrite(out, text.data() + done, piece) != static_cast<int>(piece)) {
            int error = Z_OK;
            gzerror(out, &error);
            gzclose(out);
            if (error == Z_MEM_ERROR)
                throw std::bad_alloc();
            return false;
        }
        done += piece;
    }
    const int closed = gzclose(out);
    if (closed == Z_MEM_ERROR)
        throw std::bad_alloc();
    return closed == Z_OK;
}

// O_NONBLOCK served only the open.
bool clear_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

void write_certificate(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const auto failure = [&] { return std::runtime_error("cannot write certificate: " + path); };
    // O_NONBLOCK: a FIFO at the name would otherwise hold the open until a
    // reader came.
    const Descriptor out(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (out.fd < 0 || ::flock(out.fd, LOCK_EX | LOCK_NB) != 0)
        throw failure();
    // A writer that opened the temporary just before another one renamed it
    // gets the lock only after that rename, on what is now the published
    // file: the lock counts only while the name still leads to its inode.
    // That inode must be a regular file with no other name, or the writes
    // would land in another file (a hard link) or a device.
    struct stat held = {}, named = {};
    if (::fstat(out.fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink != 1 ||
        ::lstat(temporary.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino || !clear_nonblocking(out.fd))
        throw failure();
    if (::ftruncate(out.fd, 0) != 0 || !write_gzip(out.fd, text) || ::fsync(out.fd) != 0 ||
        std::rename(temporary.c_str(), path.c_str()) != 0 || !sync_directory(directory_of(path)))
        throw failure();
}

} // namespace certmake

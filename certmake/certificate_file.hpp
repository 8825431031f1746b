#pragma once
// Writing one certificate: the JSON array [n, Q_0, ..., Q_h], gzip-compressed.
#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <vector>

namespace certmake {

// dir + "/q_" + n zero-filled to at least four digits + ".json.gz".
std::string certificate_name(const std::string& dir, std::uint32_t n);

// "[n, Q_0, ..., Q_h]\n"
std::string certificate_text(std::uint32_t n, const std::vector<mpz_class>& q);

// Publishes text gzip-compressed under path, complete or not at all, with
// one writer at a time. The temporary path + ".tmp" is opened without
// following a symbolic link, without truncation and without waiting, and
// locked (flock, exclusive, non-blocking); only then, if it is a regular
// file with that one name, is it truncated and written. The file is closed,
// synced, renamed over path and the directory synced, all with the lock
// held, so no second writer can write into the published inode. Fails with
// "cannot write certificate: " + path, also when another writer holds the
// temporary or a link, a FIFO or anything but a regular file stands at its
// name; exhausted memory in zlib is std::bad_alloc.
void write_certificate(const std::string& path, const std::string& text);

} // namespace certmake

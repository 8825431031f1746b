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

// Writes text gzip-compressed to path + ".tmp", then renames it over path.
// Fails with "cannot write certificate: " + path.
void write_certificate(const std::string& path, const std::string& text);

} // namespace certmake

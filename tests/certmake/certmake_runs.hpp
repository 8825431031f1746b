#pragma once
// Helpers for the tests that run the certmake binary: certificate names and
// contents. Count directories come from support/count_directory.hpp.
#include "support/count_directory.hpp"

#include <cstdint>
#include <string>

// "q_" + n zero-filled to four digits + ".json.gz".
std::string certificate_file(std::uint32_t n);

// The decompressed text of a gzip file ("" when it cannot be read).
std::string gunzip(const std::string& path);

#pragma once
// Helpers for the tests that run the certmake binary: count directories
// made by stagetally, certificate names and contents.
#include <cstdint>
#include <string>

// Count files dir/alphabet_NNNN.bin of alphabets 1 .. K(limit), start 21,
// written by the stagetally binary; fails the calling test otherwise.
void generate_counts(const std::string& dir, unsigned limit);

// "alphabet_" + alphabet zero-filled to four digits + ".bin".
std::string count_file(std::uint32_t alphabet);

// "q_" + n zero-filled to four digits + ".json.gz".
std::string certificate_file(std::uint32_t n);

// The decompressed text of a gzip file ("" when it cannot be read).
std::string gunzip(const std::string& path);

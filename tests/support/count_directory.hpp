#pragma once
// Directories of real count files, as certaudit and certmake read them:
// alphabet_NNNN.bin for every alphabet of a limit, written by stagetally.
#include <cstdint>
#include <string>

// "alphabet_" + the alphabet zero-filled to at least four digits + ".bin".
std::string count_file_name(std::uint32_t alphabet);

// Runs stagetally (its path) for alphabets 1 .. K(limit), start 21, writing
// dir/count_file_name(a); creates dir. Throws std::runtime_error with
// stagetally's message when a run fails.
void write_count_directory(const std::string& stagetally, const std::string& dir,
                           std::uint32_t limit);

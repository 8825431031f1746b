#pragma once
// Hand-built count files (start 21, limit 23, counts 300 a + n) and a table
// of damaged ones, each breaking one rule of the count file layout or of the
// common domain, with the message certaudit's count index gives for it.
// Shared by the count index tests and certmake's, which must reject the same
// files with the same messages.
#include <gmpxx.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// A distinct value per (alphabet, n); 300 * a + n needs two bytes.
mpz_class value_of(std::uint32_t a, std::uint32_t n);

// The count records of alphabet a for n = from .. to.
std::string records(std::uint32_t a, std::uint32_t from, std::uint32_t to);

// A well-formed count file of alphabet a.
std::string good_file(std::uint32_t a, std::uint32_t limit = 23, std::uint32_t start = 21);

// Alphabets 1 .. 9 with start 21 and limit 23 (dir is made if missing): enough for first_n .. last_n
// anywhere in 21 .. 23 (K(23) = 9).
void write_good_directory(const std::string& dir);

std::string without_tail(std::string s, std::size_t k);

struct DefectCase {
    const char* name;
    std::uint32_t alphabet; // whose file is replaced
    bool remove;            // remove the file instead of replacing it
    std::string bytes;
    std::uint32_t first_n, last_n;
    std::string message; // "{path}" stands for the replaced file's path
};

void PrintTo(const DefectCase& c, std::ostream* os);

const std::vector<DefectCase>& count_file_defects();

// Writes the good directory into dir with c's damage; returns the message
// expected for it, with the damaged file's path in place of "{path}".
std::string write_defect_directory(const DefectCase& c, const std::string& dir);

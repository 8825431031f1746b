#pragma once
// The cases of certaudit's two readers, each written once with what the
// reader gives for it: count files (a directory of hand-built files with one
// of them damaged or missing) and certificate files (their bytes). The count
// index and certificate tests run them, certmake's tests run the count file
// cases through certmake, and write_fuzz_seeds writes each case's bytes as a
// seed of the fuzz corpus.
#include <gmpxx.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

// ---- Count files: start 21, limit 23, counts 300 a + n.

// A distinct value per (alphabet, n); 300 * a + n needs two bytes.
mpz_class value_of(std::uint32_t a, std::uint32_t n);

// The count records of alphabet a for n = from .. to.
std::string records(std::uint32_t a, std::uint32_t from, std::uint32_t to);

// A well-formed count file of alphabet a.
std::string good_file(std::uint32_t a, std::uint32_t limit = 23, std::uint32_t start = 21);

// Alphabets 1 .. K(23) = 9: enough for first_n .. last_n anywhere in 21 .. 23.
inline constexpr std::uint32_t good_alphabets = 9;

// The good files in dir (made if missing).
void write_good_directory(const std::string& dir);

std::string without_tail(std::string s, std::size_t k);

// The good directory with alphabet's file replaced by bytes (or removed),
// read for first_n .. last_n.
struct CountFileCase {
    const char* name;
    std::uint32_t alphabet;
    bool remove; // remove the file instead of replacing it
    std::string bytes;
    std::uint32_t first_n, last_n;
    std::string message; // "{path}" stands for the replaced file's path
};

void PrintTo(const CountFileCase& c, std::ostream* os);

// Each file breaks exactly one rule of the count file layout or of the
// common domain; the message is the one the rule's check raises.
const std::vector<CountFileCase>& count_file_cases();

// The case of that name; throws std::out_of_range for an unknown one.
const CountFileCase& count_file_case(const std::string& name);

// Writes the good directory into dir with c's damage; returns the message
// expected for it, with the damaged file's path in place of "{path}".
std::string write_count_file_case(const CountFileCase& c, const std::string& dir);

// ---- Certificate files, read by inverse_q_half(directory, n, degree).

// The half coefficients P_0 .. P_h of an accepted row, or the message.
using Half = std::vector<mpz_class>;
using CertificateOutcome = std::variant<Half, std::string>;

// A file of certificate n as the reader opens it. Its name says how it was
// made: "text_NAME" a text stored as it is (the gz interface passes a plain
// file through unchanged), "text_NAME_gz" the same text compressed,
// "gz_NAME" compressed bytes, damaged or too large once decompressed.
struct CertificateCase {
    std::string name;
    std::uint32_t n, degree;
    std::string bytes;
    CertificateOutcome outcome;
};

void PrintTo(const CertificateCase& c, std::ostream* os);

// Texts of the grammar and of the row checks, worked expansions, damaged
// gzip streams and texts at the cap; each accepted row's half worked by hand.
const std::vector<CertificateCase>& certificate_cases();

#pragma once
// A test-only reader of count files, written from the byte layout alone
// (24-byte header, then records n, length, big-endian magnitude), so that the
// tests check the generators' files without reusing their writers.
#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ParsedCountFile {
    std::string magic;
    std::uint32_t version = 0, limit = 0, start = 0, alphabet = 0;
    std::vector<std::pair<std::uint32_t, mpz_class>> records;
};

// Throws std::runtime_error on any structural defect (short header, record
// running past the end, zero length, leading zero byte).
ParsedCountFile parse_count_bytes(const std::string& bytes);
ParsedCountFile parse_count_file(const std::string& path);

// Byte images built by hand, for crafting fixtures.
std::string le32(std::uint32_t v);
std::string count_header(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet,
                         std::uint32_t version = 1, const std::string& magic = "TQ8COUNT");
std::string big_endian_magnitude(const mpz_class& v);
std::string count_record(std::uint32_t n, const mpz_class& v);

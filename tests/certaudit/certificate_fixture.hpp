#pragma once
// Test-only certificates. Certificates come from outside the system, so the
// tests make their own: the Euler coefficients of n straight from the order
// counts by binomial sums (reference/euler_sums.hpp), then the Q row whose
// palindromic expansion has those coefficients as its lower half, by solving
// the expansion's triangular system. Neither step shares code with certaudit.
#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <vector>

// Q_0 .. Q_h with h = degree / 2 such that the coefficients 0 .. h of
// P(x) = (1 + x)^e sum_k Q_k (1 + x)^(2k) x^(h - k), e = degree - 2h, are
// `half`. Coefficient i of P is Q_(h-i) + sum_(k > h-i) Q_k binom(2k + e, k + i - h),
// unit-triangular in Q, so the Q_k are found from k = h down.
std::vector<mpz_class> q_from_half(const std::vector<mpz_class>& half, std::uint32_t degree);

// "[n, Q_0, ..., Q_h]".
std::string certificate_row_text(std::uint32_t n, const std::vector<mpz_class>& q);

// Writes text gzip-compressed to path.
void write_gzip_file(const std::string& path, const std::string& text);

// The bytes write_gzip_file writes for text.
std::string gzip_bytes(const std::string& text);

// q_NNNN.json.gz in certificate_directory for every n of first_n .. last_n,
// from the count files alphabet_NNNN.bin of count_directory.
void write_certificates(const std::string& count_directory,
                        const std::string& certificate_directory, std::uint32_t first_n,
                        std::uint32_t last_n);

// The Euler coefficients of every n of first_n .. last_n (position n - first_n)
// from the count files of count_directory, by binomial sums.
std::vector<std::vector<mpz_class>> euler_from_count_files(const std::string& count_directory,
                                                           std::uint32_t first_n,
                                                           std::uint32_t last_n);

// The sha256 of the numerator text "[s_0, ..., s_d]", s_i the decimal text
// of v[min(i, d - i)], assembled whole and hashed in one call.
std::string numerator_text(const std::vector<mpz_class>& v, std::uint32_t d);
std::string sha256_hex(const std::string& text);

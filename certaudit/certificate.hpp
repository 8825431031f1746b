#pragma once
// Certificates: one gzip-compressed JSON array per n, [n, Q_0, ..., Q_h],
// whose palindromic expansion P(x) = (1 + x)^(d - 2h) x^h Q((1 + x)^2 / x)
// of degree d = n - 7 must have the Euler coefficients of n as its lower half.
#include "certaudit/digit_rows.hpp"

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace certaudit {

// directory + "/q_" + n zero-filled to at least four digits + ".json.gz".
std::string certificate_path(const std::string& directory, std::uint32_t n);

// The most bits (bit width of the magnitude) a Q coefficient of an honest
// certificate of n can take, with a generous margin (derivation beside the
// code).
std::uint64_t q_coefficient_bits(std::uint32_t n);

// The most bytes the decompressed text of an honest certificate of n can
// take, with generous white space (derivation beside the code).
std::size_t q_text_cap(std::uint32_t n);

// The decompressed text, read through zlib's gz interface (which passes an
// uncompressed file through unchanged). Fails with "cannot open Q coefficient
// file", "Q gzip read failure", "Q gzip close failure", or "Q text too large"
// as soon as the text would exceed max_bytes, so that memory stays bounded
// whatever the file holds. A regular file of at most max_bytes that
// single_member_text decodes is read by it instead, with the same text.
std::string certificate_text(const std::string& path, std::size_t max_bytes);

// The text of `bytes` if they are exactly one gzip member whose header has
// no flag but a file name, whose trailer gives a length from 1 to max_bytes,
// and which ISA-L inflates whole with that length and a matching CRC-32;
// nothing otherwise.
std::optional<std::string> single_member_text(const std::string& bytes, std::size_t max_bytes);

// More significant decimal digits than this make a Q coefficient of n wider
// than q_coefficient_bits(n).
std::uint64_t q_coefficient_digits(std::uint32_t n);

// The integers of one flat JSON array of integers, in order. Fails with
// "Q array opening", "Q integer syntax", "Q integer parse",
// "Q truncated array", "Q comma" or "Q row identity". A token of more than
// max_digits significant digits (leading zeros not counted) is not
// converted: it stands in the row as 10^max_digits with the token's sign,
// which, like the token, is not n, not 1, and wider than max_digits digits.
std::vector<mpz_class> parse_q_row(const std::string& text,
                                   std::size_t max_digits = static_cast<std::size_t>(-1));

// Fails with "Q row identity" unless row[0] == n, with "Q degree or
// endpoint" unless the row has h + 2 entries, ends in 1 and has row[1] > 0,
// and then with "Q coefficient too large" if a Q coefficient is wider than
// q_coefficient_bits(n), so that the expansion of any row it passes stays
// within a small multiple of an honest one's memory and time.
void check_q_row(const std::vector<mpz_class>& row, std::uint32_t n, std::uint32_t h);

// Coefficients 0 .. h of P(x) for a checked row (Q_k = row[k + 1]), h = d / 2,
// by the copy of its loops that this CPU runs best.
std::vector<mpz_class> expand_q_half(const std::vector<mpz_class>& row, std::uint32_t degree);

// The same expansion by the given copy (which the CPU must support).
std::vector<mpz_class> expand_q_half(const std::vector<mpz_class>& row, std::uint32_t degree,
                                     DigitRowCopy copy);

// The half coefficients of n from the decompressed text of its certificate:
// parse_q_row (tokens of up to q_coefficient_digits(n) digits converted),
// check_q_row and expand_q_half in turn.
std::vector<mpz_class> half_coefficients(const std::string& text, std::uint32_t n,
                                         std::uint32_t degree);

// The half coefficients of n from its certificate file in directory.
std::vector<mpz_class> inverse_q_half(const std::string& directory, std::uint32_t n,
                                      std::uint32_t degree);

} // namespace certaudit

/*
 * Turns count files into gzip-compressed certificate rows. The counts are regrouped from one file
 * per a into one row per n, converted to Euler coefficients, solved for Q from the top index down,
 * then rendered as text and written. Separate helpers render a palindromic numerator from its
 * lower half and hash a text.
 */
#include "certificate_fixture.hpp"

#include "reference/alphabets.hpp"
#include "reference/euler_sums.hpp"
#include "support/count_reader.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

std::vector<mpz_class> q_from_half(const std::vector<mpz_class>& half, std::uint32_t degree) {
    const std::size_t h = degree / 2;
    const unsigned long e = degree % 2;
    if (half.size() != h + 1)
        throw std::invalid_argument("q_from_half: wrong length");
    std::vector<mpz_class> rest = half; // what Q_h .. Q_(k+1) have not yet explained
    std::vector<mpz_class> q(h + 1);
    // For half (1, 7, 14) at degree 4, k = 2 takes Q_2 = 1 and subtracts 4 and 6, leaving 3 and 8;
    // k = 1 takes Q_1 = 3 and subtracts 3 * 2, leaving Q_0 = 2.
    for (std::size_t k = h + 1; k-- > 0;) {
        q[k] = rest[h - k]; // the unit diagonal
        // Q_k contributes binom(2k + e, m) to coefficient h - k + m, m = 1 .. k.
        mpz_class binomial = 1;
        const unsigned long top = 2 * k + e;
        for (std::size_t m = 1; m <= k; ++m) {
            binomial *= top - (m - 1);
            // The product is m * binom(top, m) at this point, so the division is exact.
            mpz_divexact_ui(binomial.get_mpz_t(), binomial.get_mpz_t(), m);
            mpz_submul(rest[h - k + m].get_mpz_t(), q[k].get_mpz_t(), binomial.get_mpz_t());
        }
    }
    return q;
}

std::string certificate_row_text(std::uint32_t n, const std::vector<mpz_class>& q) {
    std::string text = "[";
    text += std::to_string(n);
    for (const mpz_class& x : q) {
        text += ", ";
        text += x.get_str();
    }
    return text + "]";
}

void write_gzip_file(const std::string& path, const std::string& text) {
    gzFile file = gzopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot create " + path);
    const int wrote =
        text.empty() ? 0 : gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
    // Closing flushes buffered output and can itself fail, so its result is checked too; closing
    // before the test also releases the handle when the write failed.
    const int closed = gzclose(file);
    if (wrote != static_cast<int>(text.size()) || closed != Z_OK)
        throw std::runtime_error("cannot write " + path);
}

std::string gzip_bytes(const std::string& text) {
    ScratchDir dir;
    write_gzip_file(dir / "text.gz", text);
    return read_bytes(dir / "text.gz");
}

namespace {

std::string padded4(std::uint32_t v) {
    char text[16];
    // The width pads but never truncates: 21 becomes 0021 and 12345 stays 12345.
    std::snprintf(text, sizeof text, "%04u", v);
    return text;
}

} // namespace

std::vector<std::vector<mpz_class>> euler_from_count_files(const std::string& count_directory,
                                                           std::uint32_t first_n,
                                                           std::uint32_t last_n) {
    std::vector<std::vector<mpz_class>> counts(last_n - first_n + 1);
    for (std::uint32_t n = first_n; n <= last_n; ++n)
        counts[n - first_n].resize(reference::slot_count(n));
    for (std::uint32_t a = 1; a <= reference::slot_count(last_n); ++a) {
        const ParsedCountFile file =
            parse_count_file(count_directory + "/alphabet_" + padded4(a) + ".bin");
        for (const auto& [n, value] : file.records)
            if (n >= first_n && n <= last_n && a <= reference::slot_count(n))
                counts[n - first_n][a - 1] = value;
    }
    for (std::uint32_t n = first_n; n <= last_n; ++n)
        counts[n - first_n] = reference::euler_by_binomial_sums(counts[n - first_n], n);
    return counts;
}

void write_certificates(const std::string& count_directory,
                        const std::string& certificate_directory, std::uint32_t first_n,
                        std::uint32_t last_n) {
    const auto euler = euler_from_count_files(count_directory, first_n, last_n);
    // The degree n - 7 is unsigned, so n must be at least 7, and each row needs (n - 7) / 2 + 1
    // coefficients or q_from_half throws. Files written before a failure remain.
    for (std::uint32_t n = first_n; n <= last_n; ++n)
        write_gzip_file(certificate_directory + "/q_" + padded4(n) + ".json.gz",
                        certificate_row_text(n, q_from_half(euler[n - first_n], n - 7)));
}

std::string numerator_text(const std::vector<mpz_class>& v, std::uint32_t d) {
    std::string text = "[";
    for (std::uint32_t i = 0; i <= d; ++i) {
        if (i > 0)
            text += ", ";
        // With d = 4 the indices run 0, 1, 2, 1, 0, so v needs at least d / 2 + 1 entries.
        text += v[std::min(i, d - i)].get_str();
    }
    return text + "]";
}

std::string sha256_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    std::string hex;
    // Two hex digits and the terminating null.
    char pair[3];
    for (unsigned int k = 0; k < length; ++k) {
        std::snprintf(pair, sizeof pair, "%02x", digest[k]);
        hex += pair;
    }
    return hex;
}

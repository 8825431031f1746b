#include "certaudit/numerator_hash.hpp"

#include "certaudit/decimal_text.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

namespace certaudit {

std::string numerator_hash(const std::vector<mpz_class>& v, std::uint32_t d) {
    // Each text is formed once although all but the middle one are hashed
    // twice, and all of them are written into one buffer, so that no text is
    // allocated and copied on its own.
    std::size_t room = 0;
    for (const mpz_class& x : v) {
        if (sgn(x) <= 0)
            throw std::runtime_error("nonpositive Euler coefficient");
        room += decimal_room(x);
    }
    if (v[0] != 1)
        throw std::runtime_error("wrong Euler constant");
    std::string digits(room, '\0');
    std::vector<std::pair<std::size_t, std::size_t>> texts; // offset and length
    texts.reserve(v.size());
    DecimalScratch scratch;
    std::size_t at = 0;
    for (const mpz_class& x : v) {
        const std::size_t length = write_decimal_magnitude(digits.data() + at, x, scratch);
        texts.emplace_back(at, length);
        at += length;
    }

    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA initialization");
    const auto feed = [&](const void* data, std::size_t size) {
        if (EVP_DigestUpdate(context.get(), data, size) != 1)
            throw std::runtime_error("SHA update");
    };
    // The text is fed piece by piece and never assembled.
    feed("[", 1);
    for (std::uint64_t i = 0; i <= d; ++i) {
        if (i > 0)
            feed(", ", 2);
        const auto [offset, length] =
            texts[static_cast<std::size_t>(std::min<std::uint64_t>(i, d - i))];
        feed(digits.data() + offset, length);
    }
    feed("]", 1);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32)
        throw std::runtime_error("SHA finalization");
    static const char hex[] = "0123456789abcdef";
    std::string result;
    result.reserve(64);
    for (unsigned int k = 0; k < length; ++k) {
        result.push_back(hex[digest[k] >> 4]);
        result.push_back(hex[digest[k] & 0xF]);
    }
    return result;
}

} // namespace certaudit

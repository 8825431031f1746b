#include "plaintally/writers.hpp"

#include <vector>

namespace plaintally {

void word(std::ostream& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.put(static_cast<char>((value >> shift) & 0xFFu));
}

void emit(std::ostream& out, std::uint32_t n, const mpz_class& value) {
    const std::size_t bits = mpz_sizeinbase(value.get_mpz_t(), 2);
    std::vector<unsigned char> magnitude((bits + 7) / 8, 0);
    std::size_t produced = 0;
    // Words of one byte, most significant first: the big-endian bytes of
    // |value| (the byte order inside a one-byte word is moot).
    mpz_export(magnitude.data(), &produced, 1, 1, 0, 0, value.get_mpz_t());
    word(out, n);
    word(out, static_cast<std::uint32_t>(produced));
    out.write(reinterpret_cast<const char*>(magnitude.data()),
              static_cast<std::streamsize>(produced));
}

} // namespace plaintally

/*
 * Serialises integers for the count file, with a byte order set by the code and not by the
 * machine.
 */
#include "stagetally/count_file.hpp"

#include <vector>

namespace stagetally {

void u32(std::ostream& out, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF),
                           static_cast<char>((value >> 24) & 0xFF)};
    out.write(bytes, 4);
}

void record(std::ostream& out, std::uint32_t n, const mpz_class& value) {
    const std::size_t bits = mpz_sizeinbase(value.get_mpz_t(), 2);
    // Rounds the bits up to whole bytes: 300 has 9 bits and needs 2 bytes, 0x01 0x2C.
    std::vector<unsigned char> buffer((bits + 7) / 8, 0);
    std::size_t count = 0;
    // order 1 and endian 1: most significant byte first; sign ignored.
    mpz_export(buffer.data(), &count, 1, 1, 1, 0, value.get_mpz_t());
    u32(out, n);
    // The length comes from mpz_export, not from the buffer, which has one byte even for zero.
    u32(out, static_cast<std::uint32_t>(count));
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(count));
}

} // namespace stagetally

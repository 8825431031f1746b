#include "certmake/certificate_file.hpp"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace certmake {

std::string certificate_name(const std::string& dir, std::uint32_t n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04u", n);
    return dir + "/q_" + digits + ".json.gz";
}

std::string certificate_text(std::uint32_t n, const std::vector<mpz_class>& q) {
    std::string text = "[";
    text.append(std::to_string(n));
    for (const mpz_class& c : q) {
        text.append(", ");
        text.append(c.get_str());
    }
    text.append("]\n");
    return text;
}

void write_certificate(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const auto failure = [&] { return std::runtime_error("cannot write certificate: " + path); };
    gzFile out = gzopen(temporary.c_str(), "wb");
    if (!out)
        throw failure();
    std::size_t done = 0;
    while (done < text.size()) {
        const unsigned piece =
            static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (gzwrite(out, text.data() + done, piece) != static_cast<int>(piece)) {
            gzclose(out);
            throw failure();
        }
        done += piece;
    }
    if (gzclose(out) != Z_OK || std::rename(temporary.c_str(), path.c_str()) != 0)
        throw failure();
}

} // namespace certmake

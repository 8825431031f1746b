#include "plaintally/driver.hpp"

#include "plaintally/publish.hpp"
#include "plaintally/septet.hpp"
#include "plaintally/writers.hpp"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace plaintally {

std::array<std::uint32_t, 3> parse_numbers(const std::string& limit, const std::string& start,
                                           const std::string& alphabet) {
    static_assert(sizeof(unsigned long) == 8, "the numbers are read as unsigned 64-bit values");
    const auto low32 = [](const std::string& text) {
        return static_cast<std::uint32_t>(std::stoul(text, nullptr, 10) & 0xFFFFFFFFul);
    };
    const std::uint32_t l = low32(limit);
    const std::uint32_t s = low32(start);
    const std::uint32_t a = low32(alphabet);
    return {l, s, a};
}

void check_domain(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet) {
    if (start <= 20 || limit < start || alphabet == 0)
        throw std::runtime_error("bad replay domain");
    // The run keeps these in unsigned 32 bits: the septet end counts up to
    // the bound by sevens and would never meet a wrapped one.
    constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t alphabet_start = 2 * std::uint64_t{alphabet} + 5;
    const std::uint64_t bound = std::uint64_t{limit} - limit % 7 + 13;
    if (alphabet_start > max32 || bound > max32)
        throw std::runtime_error("bad replay domain");
}

std::uint32_t effective_start(std::uint32_t start, std::uint32_t alphabet) {
    const std::uint32_t floor = alphabet == 1 ? 1u : 2 * alphabet + 5;
    return std::max(start, floor);
}

std::uint32_t replay(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet,
                     const std::string& output) {
    const std::uint64_t q = std::uint64_t{alphabet + 3u};
    const std::uint32_t first = effective_start(start, alphabet);

    const std::string temporary = output + ".tmp";
    ReplayBuffer buffer(open_temporary(temporary), std::ios::out | std::ios::binary);
    std::ostream out(&buffer);
    out.write("TQ8COUNT", 8);
    word(out, 1);
    word(out, limit);
    word(out, start);
    word(out, alphabet);

    const std::size_t length = static_cast<std::size_t>(q - 1);
    Vector w(length), ramp(length);
    for (std::size_t i = 0; i < length; ++i) {
        w[i] = static_cast<unsigned long>(length - i);
        ramp[i] = static_cast<unsigned long>(i + 1);
    }
    const Vector Bw = dirichlet(w, q);
    const Vector B2w = dirichlet(Bw, q);
    const Vector B2ones = dirichlet(dirichlet(Vector(length, 1), q), q);

    // During septet k the window holds B^k(ramp) .. B^(k+4)(ramp), never
    // divided; P = q^(2k+6) tracks the span power they carry.
    Window R;
    R[0] = ramp;
    R[1] = dirichlet(R[0], q);
    R[2] = dirichlet(R[1], q);
    R[3] = dirichlet(R[2], q);
    const mpz_class s2 = static_cast<unsigned long>(q * q);
    mpz_class P;
    mpz_ui_pow_ui(P.get_mpz_t(), static_cast<unsigned long>(q), 6);
    std::uint32_t n1 = 27;
    const std::uint32_t E = limit - limit % 7 + 13;
    std::uint32_t records = 0;
    do {
        dirichlet_into(R[3], q, R[4]);
        if (first <= n1)
            evaluate_septet(R, w, Bw, B2w, B2ones, q, P, n1 - 6, first, limit, out, records);
        // R0 <- R1 <- R2 <- R3 <- R4, whole vectors exchanged; the old R0 goes
        // to slot 4, whose entries the next transfer overwrites in place.
        std::rotate(R.begin(), R.begin() + 1, R.end());
        mpz_mul(P.get_mpz_t(), P.get_mpz_t(), s2.get_mpz_t());
        n1 += 7;
    } while (n1 != E);

    close_and_publish(out, buffer, temporary, output);
    return records;
}

std::string summary_line(std::uint32_t alphabet, std::uint32_t records, double seconds) {
    std::ostringstream line;
    line << "{\"alphabet\":" << alphabet << ",\"records\":" << records
         << ",\"seconds\":" << seconds << "}\n";
    return line.str();
}

} // namespace plaintally

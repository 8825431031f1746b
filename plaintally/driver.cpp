/*
 * Computes the count records of one alphabet, seven values of n at a time, and writes them to a
 * temporary file that is published at the end. The arguments are meant to pass through
 * parse_numbers and check_domain first, since replay relies on 32-bit sums that do not wrap. In
 * replay the residue chain and the power P advance together, and emit_septet turns each rebuilt
 * septet into records.
 */
#include "plaintally/driver.hpp"

#include "plaintally/division.hpp"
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
        // Only the low half is kept, so "4294967317", which is 2^32 + 21, reads as 21.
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
    // Widened before the arithmetic, so that a wrap shows as a value above max32 instead of a
    // small one that would pass.
    const std::uint64_t alphabet_start = 2 * std::uint64_t{alphabet} + 5;
    const std::uint64_t bound = std::uint64_t{limit} - limit % 7 + 13;
    if (alphabet_start > max32 || bound > max32)
        throw std::runtime_error("bad replay domain");
}

std::uint32_t effective_start(std::uint32_t start, std::uint32_t alphabet) {
    const std::uint32_t floor = alphabet == 1 ? 1u : 2 * alphabet + 5;
    return std::max(start, floor);
}

void emit_septet(std::ostream& out, const std::array<mpz_class, 7>& numerators,
                 const std::array<mpz_class, 7>& denominators, std::uint32_t n0,
                 std::uint32_t first, std::uint32_t limit, std::uint32_t& records) {
    for (std::uint32_t i = 0; i < 7; ++i) {
        // Divided also where no record is written: an inexact division
        // stops the run wherever it falls.
        const mpz_class value = divide(numerators[i], denominators[i]);
        const std::uint32_t n = n0 + i;
        // With first = 35 and limit = 36, the septet 35 to 41 writes two records although all
        // seven divisions run.
        if (first <= n && n <= limit) {
            emit(out, n, value);
            ++records;
        }
    }
}

std::uint32_t replay(std::uint32_t limit, std::uint32_t start, std::uint32_t alphabet,
                     const std::string& output, const ReplaySettings& settings) {
    // check_domain keeps q at 2^31 or less, so q * q below fits in 64 bits.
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

    LaneRoute route = lane_route_for(q, settings);
    // The route holds septet k's window of the raw chain on residues;
    // P = q^(2k+6) is the span power that window carries.
    const mpz_class s2 = static_cast<unsigned long>(q * q);
    mpz_class P;
    mpz_ui_pow_ui(P.get_mpz_t(), static_cast<unsigned long>(q), 6);
    std::uint32_t n1 = 27;
    // Both n1 and E leave remainder 6 modulo 7, so the equality test is met exactly. For limit 36,
    // E is 48 and the loop ends after the septets ending at 27, 34 and 41.
    const std::uint32_t E = limit - limit % 7 + 13;
    std::uint32_t records = 0;
    do {
        // Runs for skipped septets too, because later ones build on the chain. Only the rebuilding
        // and division are spared while n1 is below first.
        extend_lane_chain(route);
        if (first <= n1) {
            const std::array<mpz_class, 7> N = rebuilt_numerators(route);
            emit_septet(out, N, septet_denominators(P, q), n1 - 6, first, limit, records);
        }
        shift_lane_chain(route);
        // Must keep step with shift_lane_chain, or the denominators would belong to another
        // septet. For alphabet 1, q is 4 and P goes from 4^6 to 4^8.
        mpz_mul(P.get_mpz_t(), P.get_mpz_t(), s2.get_mpz_t());
        n1 += 7;
    } while (n1 != E);

    // A division that throws leaves the loop before this call, so output is not replaced by a
    // partial run.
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

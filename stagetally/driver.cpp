/*
 * Produces a complete count file: header, then the records of each septet of seven consecutive n
 * that reaches the requested range, then publication. The exact stages in S, the residue state,
 * the power P and n0 all describe the same septet and move on together, also through septets below
 * the range, because each stage is derived from the one before. check_domain has to accept the
 * numbers before write_count_file runs, since the loop's end test and its 32-bit arithmetic depend
 * on those bounds.
 */
#include "stagetally/driver.hpp"

#include "stagetally/count_file.hpp"
#include "stagetally/publish.hpp"
#include "stagetally/residue/route.hpp"
#include "stagetally/septet.hpp"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace stagetally {

// The conversions run in the order limit, start, alphabet, so the first bad one decides which
// exception std::stoi raises.
std::array<std::int32_t, 3> parse_numbers(const std::string& limit, const std::string& start,
                                          const std::string& alphabet) {
    const std::int32_t l = std::stoi(limit);
    const std::int32_t s = std::stoi(start);
    const std::int32_t a = std::stoi(alphabet);
    return {l, s, a};
}

void check_domain(std::int32_t limit, std::int32_t start, std::int32_t alphabet) {
    if (limit < start || start < 21 || alphabet < 1)
        throw std::runtime_error("unsupported range");
    constexpr std::int64_t max32 = std::numeric_limits<std::int32_t>::max();
    // Worked out in 64 bits so that the check itself cannot overflow. This is the value at which
    // n0 stops in write_count_file: a limit of 30 gives 35.
    const std::int64_t septet_end = (std::int64_t{limit} / 7 + 1) * 7;
    const std::int64_t alphabet_start = 2 * std::int64_t{alphabet} + 5;
    if (septet_end > max32 || alphabet_start > max32)
        throw std::runtime_error("unsupported range");
}

void write_septet(std::ostream& out, const std::array<mpz_class, 7>& N,
                  const SeptetDivisors& divisors, std::int32_t n0, std::int32_t effective_start,
                  std::int32_t limit, std::int32_t& records) {
    for (int i = 0; i < 7; ++i) {
        // Every n is divided, also outside the filter: a failing division
        // stops the run even where no record would be written.
        const mpz_class value = septet_count(N, divisors, i);
        const std::int32_t n = n0 + i;
        // With an effective start of 25 and a limit of 30, the septet 21..27 writes 25 to 27 and
        // the septet 28..34 writes 28 to 30.
        if (effective_start <= n && n <= limit) {
            record(out, static_cast<std::uint32_t>(n), value);
            ++records;
        }
    }
}

namespace {

// Alphabet 2 gives 1, 2, 3, 4. The length alphabet + 2 equals q - 1 for the q = alphabet + 3 used
// below.
Vector ramp_vector(std::int32_t alphabet) {
    Vector v(static_cast<std::size_t>(alphabet) + 2);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<unsigned long>(i + 1);
    return v;
}

// The same length as the ramp, counted down: alphabet 2 gives 4, 3, 2, 1.
Vector reversed_ramp_vector(std::int32_t alphabet) {
    Vector v(static_cast<std::size_t>(alphabet) + 2);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<unsigned long>(v.size() - i);
    return v;
}

} // namespace

std::int32_t write_count_file(std::int32_t limit, std::int32_t start, std::int32_t alphabet,
                              const std::string& output, const ResidueSettings& settings) {
    const std::string temporary = output + ".tmp";
    OutputBuffer buffer(open_temporary(temporary), std::ios::out | std::ios::binary);
    std::ostream out(&buffer);
    out.write("TQ8COUNT", 8);
    u32(out, 1);
    u32(out, static_cast<std::uint32_t>(limit));
    u32(out, static_cast<std::uint32_t>(start));
    u32(out, static_cast<std::uint32_t>(alphabet));

    const std::uint64_t q = static_cast<std::uint64_t>(alphabet + 3);
    // Alphabet 10 raises a start of 21 to 25; up to alphabet 8 the floor is at most 21, so start
    // decides.
    const std::int32_t floor_start = alphabet == 1 ? 1 : 2 * alphabet + 5;
    const std::int32_t effective_start = std::max(start, floor_start);

    FixedImages fixed;
    fixed.r = reversed_ramp_vector(alphabet);
    fixed.Br = apply_B(fixed.r, q);
    fixed.B2r = apply_B(fixed.Br, q);
    fixed.B2ones = apply_B(apply_B(Vector(fixed.r.size(), 1), q), q);

    // The window S0..S4 holds T(k)..T(k+4) during septet k; S4 is made at the
    // top of each septet and rotated down at its end. The chain stays exact;
    // its residues start at the first evaluated septet and follow it.
    std::array<Stage, 5> S;
    S[0] = Stage{ramp_vector(alphabet), 1, {}};
    S[1] = advance(S[0], q);
    S[2] = advance(S[1], q);
    S[3] = advance(S[2], q);
    ResidueState residues;
    residues.settings = settings;

    mpz_class P;
    // For q = 4, P is 4096 in the first septet and 65536 in the second, after one multiplication
    // by q squared.
    mpz_ui_pow_ui(P.get_mpz_t(), static_cast<unsigned long>(q), 6); // q^(2k+6)
    const unsigned long q_squared = static_cast<unsigned long>(q * q);
    std::int32_t n0 = 21;
    // E is a multiple of 7 and at least 28 for a limit of 21 or more, so n0, rising from 21 in
    // sevens, meets it exactly. Limit 21 gives E = 28 and one pass; limit 28 gives 35 and two.
    const std::int32_t E = (limit / 7 + 1) * 7;
    std::int32_t records = 0;
    do {
        advance_into(S[3], q, S[4]);
        advance_residues(residues, S, fixed, q);
        // The last n of the septet decides: with an effective start of 25, the septet at 21 is
        // evaluated because it reaches 27.
        if (effective_start <= n0 + 6) {
            const std::array<mpz_class, 7> N = septet_numerators_by_residues(residues, S, fixed);
            write_septet(out, N, septet_divisors(S, q, P), n0, effective_start, limit, records);
        }
        // S0 <- S1 <- S2 <- S3 <- S4 by swaps; the retired S0 lands in slot 4,
        // where the next advance overwrites it and reuses its storage.
        std::rotate(S.begin(), S.begin() + 1, S.end());
        rotate_residues(residues);
        // P has to move in step with S, or the next septet's numerators would meet this septet's
        // divisors.
        mpz_mul_ui(P.get_mpz_t(), P.get_mpz_t(), q_squared);
        n0 += 7;
    } while (n0 != E);

    // An exception in the loop skips this call, so a run that fails there does not replace output.
    publish(out, buffer, temporary, output);
    return records;
}

// The stream's default precision keeps six significant digits of seconds: 1.2345678 is printed as
// 1.23457.
std::string summary_line(std::int32_t alphabet, std::int32_t records, double seconds) {
    std::ostringstream s;
    s << "{\"alphabet\":" << alphabet << ",\"records\":" << records << ",\"seconds\":" << seconds
      << "}\n";
    return s.str();
}

} // namespace stagetally

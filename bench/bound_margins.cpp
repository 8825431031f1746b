// bound_margins LIMIT FIRST LAST: for every septet of alphabets FIRST ..
// LAST up to LIMIT, the widest true numerator (exact kernels) against the
// two proven bounds of stagetally's residue route, the entry-wise one and
// the exterior one (its norms followed along the chain as the program does).
// Prints per alphabet the septets checked and the margins in bits (bound
// minus the widest numerator's bit length: smallest and largest over the
// septets), and at the end the extremes over all alphabets. Exits with
// status 1 at the first septet where a bound is below a numerator.
#include "stagetally/residue/route.hpp"
#include "stagetally/septet.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

using namespace stagetally;

namespace {

Vector reversed_ramp(std::size_t L) {
    Vector v(L);
    for (std::size_t i = 0; i < L; ++i)
        v[i] = static_cast<unsigned long>(L - i);
    return v;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bound_margins LIMIT FIRST LAST\n");
        return 2;
    }
    const long limit = std::stol(argv[1]), first = std::stol(argv[2]), last = std::stol(argv[3]);
    long low_exterior = std::numeric_limits<long>::max(), high_exterior = 0;
    long low_entrywise = std::numeric_limits<long>::max();
    std::printf("alphabet septets exterior_margin_min exterior_margin_max entrywise_margin_min\n");
    for (long alphabet = first; alphabet <= last; ++alphabet) {
        const std::uint64_t q = static_cast<std::uint64_t>(alphabet) + 3;
        FixedImages fixed;
        fixed.r = reversed_ramp(q - 1);
        fixed.Br = apply_B(fixed.r, q);
        fixed.B2r = apply_B(fixed.Br, q);
        fixed.B2ones = apply_B(apply_B(Vector(q - 1, 1), q), q);
        std::array<Stage, 5> S;
        Vector ramp(q - 1);
        for (std::size_t i = 0; i < q - 1; ++i)
            ramp[i] = static_cast<unsigned long>(i + 1);
        S[0] = Stage{ramp, 1, {}};
        for (int j = 1; j < 4; ++j)
            S[j] = advance(S[j - 1], q);
        ResidueState state;
        long septets = 0, low = std::numeric_limits<long>::max(), high = 0,
             entry_low = std::numeric_limits<long>::max();
        for (long n0 = 21; n0 <= limit; n0 += 7) {
            advance_into(S[3], q, S[4]);
            track_window_norms(state, S, fixed);
            std::array<mpz_class, 7> N = septet_numerators(S, fixed);
            N[2] *= 6; // the route rebuilds the triple sums undivided
            N[3] *= 6;
            long widest = 0;
            for (const mpz_class& x : N)
                widest = std::max(widest, static_cast<long>(mpz_sizeinbase(x.get_mpz_t(), 2)));
            const long exterior = static_cast<long>(exterior_bound_bits(state.norms, *state.images));
            const long entrywise = static_cast<long>(numerator_bound_bits(S, fixed));
            if (exterior < widest || entrywise < widest) {
                std::printf("alphabet %ld n0 %ld: widest numerator %ld bits, bounds %ld (exterior) "
                            "and %ld (entry-wise)\n",
                            alphabet, n0, widest, exterior, entrywise);
                return 1;
            }
            ++septets;
            low = std::min(low, exterior - widest);
            high = std::max(high, exterior - widest);
            entry_low = std::min(entry_low, entrywise - widest);
            std::rotate(S.begin(), S.begin() + 1, S.end());
        }
        std::printf("%ld %ld %ld %ld %ld\n", alphabet, septets, low, high, entry_low);
        std::fflush(stdout);
        low_exterior = std::min(low_exterior, low);
        high_exterior = std::max(high_exterior, high);
        low_entrywise = std::min(low_entrywise, entry_low);
    }
    std::printf("all: exterior margin %ld .. %ld bits; entry-wise margin at least %ld bits\n",
                low_exterior, high_exterior, low_entrywise);
    return 0;
}

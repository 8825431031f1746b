// The residue route against the exact one: every kernel evaluated on the
// residue lanes equals the exact kernel reduced modulo each lane's prime
// (on random inputs of several sizes and signs), the vector copies of the
// septet loop agree with the plain one, the rebuilt numerators of real
// windows equal the exact numerators, a bound made too small is caught by
// the spare primes, and a prime that divides a content is given up.
#include "stagetally/driver.hpp"
#include "stagetally/residue/loops.hpp"
#include "stagetally/residue/copies.hpp"

#include "reference/alphabets.hpp"
#include "residue_fixtures.hpp"
#include "support/failure.hpp"
#include "support/scratch.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

using namespace stagetally;
using namespace stagetally_test;

namespace {

LaneValues lanes_of(const mpz_class& x, const ResidueLanes& ring) {
    ResidueVector r = residues_of(Vector{x}, ring);
    return ResidueLanes::load(r[0]);
}

// The exact value x and its residue value must agree in every lane.
void expect_lanes(const mpz_class& x, const LaneValues& v, const ResidueLanes& ring,
                  const std::string& what) {
    for (std::size_t l = 0; l < residue_lanes; ++l)
        EXPECT_EQ(ring.plain(v, l), mpz_fdiv_ui(x.get_mpz_t(), ring.prime[l]))
            << what << ", lane " << l;
}

struct RandomCase {
    unsigned seed;
    std::size_t length;
    unsigned long bits; // of the entries of the walked triple
};

class KernelsOnLanes : public testing::TestWithParam<RandomCase> {};

// Lengths around the sixteen products that the lanes sum per reduction, and
// entries from a few bits (smaller than the primes) to several limbs.
INSTANTIATE_TEST_SUITE_P(SeedsAndSizes, KernelsOnLanes,
                         testing::Values(RandomCase{1, 0, 8}, RandomCase{2, 1, 20},
                                         RandomCase{3, 3, 40}, RandomCase{4, 7, 300},
                                         RandomCase{5, 16, 64}, RandomCase{6, 17, 500},
                                         RandomCase{7, 40, 1000}, RandomCase{8, 33, 31}));

TEST_P(KernelsOnLanes, EqualTheExactKernelsModuloEachPrime) {
    const RandomCase c = GetParam();
    std::mt19937_64 rng(c.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(c.seed);
    const ResidueLanes ring = first_lanes();
    const std::size_t L = c.length;
    std::array<Vector, 3> x, y;
    for (int j = 0; j < 3; ++j) {
        x[j] = wide_entries(source, rng, L, c.bits);
        y[j] = wide_entries(source, rng, L, 60);
    }
    const Vector w = wide_entries(source, rng, L, 30);
    const Vector dv = wide_entries(source, rng, 3, 2 * c.bits);
    const VectorTriple X{x[0], x[1], x[2]}, Y{y[0], y[1], y[2]};
    const Array3 d{dv[0], dv[1], dv[2]};

    std::array<ResidueVector, 3> xr, yr;
    for (int j = 0; j < 3; ++j) {
        xr[j] = residues_of(x[j], ring);
        yr[j] = residues_of(y[j], ring);
    }
    const ResidueVector wr = residues_of(w, ring);
    const TripleOf<ResidueLanes> Xr{xr[0], xr[1], xr[2]}, Yr{yr[0], yr[1], yr[2]};
    const ResidueLanes::Array3 dr{lanes_of(d[0], ring), lanes_of(d[1], ring), lanes_of(d[2], ring)};

    LaneValues v;
    dot_into<ResidueLanes>(ring, v, xr[0], yr[1]);
    expect_lanes(dot(x[0], y[1]), v, ring, "dot");
    expect_lanes(contraction(X, Y), contraction(ring, Xr, Yr), ring, "contraction");
    expect_lanes(weighted_min(X, Y), weighted_min(ring, Xr, Yr), ring, "weighted_min");
    const auto pe = pairs(X, w, d);
    const auto pr = pairs<ResidueLanes>(ring, Xr, wr, dr);
    expect_lanes(pe.first, pr.first, ring, "pairs first");
    expect_lanes(pe.second, pr.second, ring, "pairs second");
    const auto te = triple_sums<ExactIntegers>(ExactIntegers{}, X, w);
    const auto tr = triple_sums<ResidueLanes>(ring, Xr, wr);
    expect_lanes(te.first, tr.first, ring, "triple sums first");
    expect_lanes(te.second, tr.second, ring, "triple sums second");
    if (L > 0) {
        ResidueLanes::Array3 cross_r;
        cross_into(ring, cross_r, column<ResidueLanes>(Xr, 0), column<ResidueLanes>(Xr, L - 1));
        const Array3 cross_e = cross(Array3{x[0][0], x[1][0], x[2][0]},
                                     Array3{x[0][L - 1], x[1][L - 1], x[2][L - 1]});
        for (int i = 0; i < 3; ++i)
            expect_lanes(cross_e[i], cross_r[i], ring, "cross");
    }
    // The transfer, for a vector of q - 1 entries.
    const std::uint64_t q = L + 1;
    ResidueVector image(L);
    transfer_into<ResidueLanes>(ring, xr[0], q, image);
    const Vector exact_image = apply_B(x[0], q);
    for (std::size_t i = 0; i < L; ++i)
        expect_lanes(exact_image[i], ResidueLanes::load(image[i]), ring, "transfer");
}

// A stretch of the chain started from a random vector of either sign:
// what the septet loop reads, with nothing of the ramp's structure to hide
// a fault.
std::array<Stage, 5> random_window(gmp_randclass& source, std::mt19937_64& rng, std::size_t L,
                                   unsigned long bits) {
    std::array<Stage, 5> S;
    S[0] = Stage{wide_entries(source, rng, L, bits), 1, {}};
    for (int j = 1; j < 5; ++j)
        S[j] = advance(S[j - 1], L + 1);
    return S;
}

FixedImages random_images(gmp_randclass& source, std::mt19937_64& rng, std::size_t L) {
    return {wide_entries(source, rng, L, 12, true), wide_entries(source, rng, L, 40),
            wide_entries(source, rng, L, 60), wide_entries(source, rng, L, 60)};
}

class SeptetCopies : public testing::TestWithParam<RandomCase> {};

INSTANTIATE_TEST_SUITE_P(SeedsAndSizes, SeptetCopies,
                         testing::Values(RandomCase{11, 3, 16}, RandomCase{12, 9, 200},
                                         RandomCase{13, 20, 700}, RandomCase{14, 35, 64}));

// Each copy of the loop that this processor can run (plain, AVX2, AVX-512)
// gives the exact numerators modulo every prime.
TEST_P(SeptetCopies, EveryInstructionSetGivesTheExactNumeratorsModuloEachPrime) {
    const RandomCase c = GetParam();
    std::mt19937_64 rng(c.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(c.seed);
    const std::array<Stage, 5> S = random_window(source, rng, c.length, c.bits);
    const FixedImages fixed = random_images(source, rng, c.length);
    // Offsets 0..6 from the exact septet, 7 and 8 the exact triple sums of
    // the next upper window S4, S3, S2 (undivided).
    const std::array<mpz_class, 7> septet = undivided(septet_numerators(S, fixed));
    const auto next = triple_sums<ExactIntegers>(
        ExactIntegers{}, VectorTriple{S[4].primitive, S[3].primitive, S[2].primitive}, fixed.r);
    std::array<mpz_class, septet_values> exact;
    std::copy(septet.begin(), septet.end(), exact.begin());
    exact[7] = next.first;
    exact[8] = next.second;

    ResidueWindow window;
    add_group(window, S, fixed);
    ResidueGroup& group = window.groups[0];
    const SeptetResidues in = septet_view(group);
    ASSERT_TRUE(in.own_triples);

    std::vector<std::pair<std::string, SeptetLanes>> copies;
    const auto plain = septet_loop(group.ring, in);
    SeptetLanes plain_lanes;
    for (int i = 0; i < septet_values; ++i)
        for (std::size_t l = 0; l < residue_lanes; ++l)
            plain_lanes[i][l] = group.ring.plain(plain[i], l);
    copies.emplace_back("plain", plain_lanes);
    if (__builtin_cpu_supports("avx2"))
        copies.emplace_back("avx2", septet_avx2(group.ring, in));
    if (__builtin_cpu_supports("avx512f"))
        copies.emplace_back("avx512", septet_avx512(group.ring, in));
    SeptetLanes dispatched{};
    const auto seven = septet_residues(group);
    std::copy(seven.begin(), seven.end(), dispatched.begin());
    dispatched[7] = group.triples.values[0];
    dispatched[8] = group.triples.values[1];
    copies.emplace_back("dispatched", dispatched);
    for (const auto& [name, lanes] : copies)
        for (int i = 0; i < septet_values; ++i)
            for (std::size_t l = 0; l < residue_lanes; ++l)
                EXPECT_EQ(lanes[i][l], mpz_fdiv_ui(exact[i].get_mpz_t(), group.ring.prime[l]))
                    << name << ", value " << i << ", lane " << l;
}

} // namespace

// The driver's loop without the file: the residue window started at the
// first evaluated septet and carried along, every rebuilt numerator against
// the exact evaluation of the same window.
TEST(RebuiltNumerators, EqualTheExactOnesOnRealWindows) {
    const std::uint32_t limit = 300;
    for (std::uint32_t alphabet = 1; alphabet <= 60; ++alphabet) {
        const std::uint64_t q = std::uint64_t{alphabet} + 3;
        const std::uint32_t first = reference::effective_start(21, alphabet);
        const FixedImages fixed = images_of(q);
        std::array<Stage, 5> S;
        S[0] = Stage{ramp(q - 1), 1, {}};
        for (int j = 1; j < 4; ++j)
            S[j] = advance(S[j - 1], q);
        ResidueState state;
        int compared = 0;
        for (std::uint32_t n0 = 21; n0 <= limit; n0 += 7) {
            advance_into(S[3], q, S[4]);
            if (!state.window.groups.empty())
                advance_window(state.window, S, fixed, q);
            if (first <= n0 + 6) {
                ASSERT_EQ(septet_numerators_by_residues(state, S, fixed), septet_numerators(S, fixed))
                    << "alphabet " << alphabet << ", n0 " << n0;
                ++compared;
            }
            std::rotate(S.begin(), S.begin() + 1, S.end());
            rotate_window(state.window);
        }
        EXPECT_GT(compared, 0) << "alphabet " << alphabet;
    }
}

// With the bound cut short, the primes of the reconstruction cannot hold the
// numerators: the spare group must notice before anything is published.
TEST(RebuiltNumerators, TooSmallABoundStopsTheRunAtTheSparePrimes) {
    const ScratchDir dir;
    const std::string output = dir / "alphabet_0040.bin";
    for (std::size_t shortfall : {200u, 2000u}) {
        ResidueSettings settings;
        settings.bound_shortfall = shortfall;
        EXPECT_FAILS_WITH(write_count_file(400, 21, 40, output, settings),
                          "residue reconstruction mismatch");
        EXPECT_FALSE(std::filesystem::exists(output)) << "shortfall " << shortfall;
    }
    // The proven bound itself runs through.
    EXPECT_EQ(write_count_file(400, 21, 40, output), 400 - 85 + 1);
}

// A chain started from P times the ramp, P the family's first prime: the
// content of S1 is a multiple of P, which has no inverse modulo P, so a new
// group passes P over.
TEST(ResidueWindowChain, APrimeThatDividesAContentIsSkippedByANewGroup) {
    const std::uint64_t q = 9;
    PrimeFamily family;
    const std::uint64_t P = next_prime(family);
    const FixedImages fixed = images_of(q);
    std::array<Stage, 5> S;
    S[0] = Stage{ramp(q - 1), 1, {}};
    for (mpz_class& x : S[0].primitive)
        x *= static_cast<unsigned long>(P);
    for (int j = 1; j < 5; ++j)
        S[j] = advance(S[j - 1], q);
    ASSERT_TRUE(mpz_divisible_ui_p(S[1].scale.get_mpz_t(), static_cast<unsigned long>(P)));

    ResidueWindow window;
    add_group(window, S, fixed);
    const ResidueGroup& group = window.groups[0];
    for (std::size_t l = 0; l < residue_lanes; ++l) {
        EXPECT_NE(group.ring.prime[l], P) << "lane " << l;
        for (int j = 0; j < 5; ++j)
            for (std::size_t i = 0; i < q - 1; ++i)
                EXPECT_EQ(group.ring.plain(ResidueLanes::load(group.primitive[j][i]), l),
                          mpz_fdiv_ui(S[j].primitive[i].get_mpz_t(), group.ring.prime[l]))
                    << "lane " << l << ", slot " << j << ", entry " << i;
    }
}

// A lane whose prime divides the content of the stage the window moves on
// to is given up and refilled from the exact window. The next stage here
// carries an extra factor P in its scale, so its content is a multiple of P
// (only that lane's residues are then consistent with the exact stage, and
// only they are checked).
TEST(ResidueWindowChain, ALanePrimeThatDividesANewContentIsReplaced) {
    const std::uint64_t q = 9;
    const FixedImages fixed = images_of(q);
    std::array<Stage, 5> S;
    S[0] = Stage{ramp(q - 1), 1, {}};
    for (int j = 1; j < 5; ++j)
        S[j] = advance(S[j - 1], q);
    ResidueWindow window;
    add_group(window, S, fixed);
    const std::uint64_t P = window.groups[0].ring.prime[0];

    std::rotate(S.begin(), S.begin() + 1, S.end());
    rotate_window(window);
    advance_into(S[3], q, S[4]);
    S[4].scale *= static_cast<unsigned long>(P);
    advance_window(window, S, fixed, q);
    const ResidueGroup& group = window.groups[0];
    EXPECT_NE(group.ring.prime[0], P);
    for (std::size_t l = 1; l < residue_lanes; ++l)
        EXPECT_NE(group.ring.prime[l], P) << "lane " << l;
    for (int j = 0; j < 5; ++j)
        for (std::size_t i = 0; i < q - 1; ++i)
            EXPECT_EQ(group.ring.plain(ResidueLanes::load(group.primitive[j][i]), 0),
                      mpz_fdiv_ui(S[j].primitive[i].get_mpz_t(), group.ring.prime[0]))
                << "slot " << j << ", entry " << i;
}

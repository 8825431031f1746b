// plaintally's residue route against its exact one: each kernel on the
// lanes equals the exact kernel reduced modulo every lane's modulus (random
// inputs of several sizes and signs), every instruction set's copy of the
// septet loop agrees, the rebuilt numerators of real windows equal the
// exact ones, a bound cut short is caught by the spare group, a prime that
// divides a pivot or the span is passed over, and the scalar pieces (powers,
// inverses, residues of entries around one word) agree with GMP and FLINT.
#include "plaintally/driver.hpp"
#include "plaintally/lanes/chain.hpp"
#include "plaintally/lanes/lane_route.hpp"
#include "plaintally/lanes/size_bound.hpp"
#include "plaintally/septet.hpp"

#include "fixtures.hpp"
#include "lane_fixtures.hpp"
#include "support/scratch.hpp"

#include <flint/ulong_extras.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace plaintally;
using plaintally_test::first_lanes;
using plaintally_test::weights_of;

LaneSet lanes_value(const mpz_class& x, const Lanes& lanes) {
    return Lanes::load(lanes_of(lanes, Vector{x})[0]);
}

void expect_residues(const mpz_class& x, const LaneSet& v, const Lanes& lanes, const std::string& what) {
    for (std::size_t l = 0; l < lane_count; ++l)
        EXPECT_EQ(lanes.from_lane(v.r[l], l), mpz_fdiv_ui(x.get_mpz_t(), lanes.modulus[l]))
            << what << ", lane " << l;
}

// The inverses of the pivots, as the route keeps them.
LaneVector inverses_of(const Vector& pivots, const Lanes& lanes) {
    LaneVector out(pivots.size());
    for (std::size_t i = 0; i < pivots.size(); ++i)
        for (std::size_t l = 0; l < lane_count; ++l)
            out[i].r[l] = lanes.to_lane(
                n_invmod(mpz_fdiv_ui(pivots[i].get_mpz_t(), lanes.modulus[l]), lanes.modulus[l]), l);
    return out;
}

struct Draw {
    unsigned seed;
    std::size_t length;
    unsigned long bits;
};

class LaneKernels : public testing::TestWithParam<Draw> {};

// Lengths on both sides of the sixteen products summed per reduction;
// entries from below the moduli to several limbs.
INSTANTIATE_TEST_SUITE_P(SeedsAndSizes, LaneKernels,
                         testing::Values(Draw{21, 0, 8}, Draw{22, 1, 25}, Draw{23, 3, 40},
                                         Draw{24, 6, 250}, Draw{25, 16, 70}, Draw{26, 17, 600},
                                         Draw{27, 45, 1200}, Draw{28, 31, 29}));

TEST_P(LaneKernels, EqualTheExactKernelsModuloEachModulus) {
    const Draw c = GetParam();
    std::mt19937_64 rng(c.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(c.seed);
    const std::size_t L = c.length;
    std::array<Vector, 3> x, y;
    for (int j = 0; j < 3; ++j) {
        x[j] = wide_entries(source, rng, L, c.bits);
        y[j] = wide_entries(source, rng, L, 60, j == 0); // Y0 holds the pivots
    }
    const Vector w = wide_entries(source, rng, L, 30);
    const Vector dv = wide_entries(source, rng, 3, 2 * c.bits);
    const Lanes lanes = first_lanes(y[0]);
    const VectorTriple X{x[0], x[1], x[2]}, Y{y[0], y[1], y[2]};
    const Array3 d{dv[0], dv[1], dv[2]};

    std::array<LaneVector, 3> xl, yl;
    for (int j = 0; j < 3; ++j) {
        xl[j] = lanes_of(lanes, x[j]);
        yl[j] = lanes_of(lanes, y[j]);
    }
    const LaneVector wl = lanes_of(lanes, w), pivots = inverses_of(y[0], lanes);
    const TripleOf<Lanes> Xl{xl[0], xl[1], xl[2]}, Yl{yl[0], yl[1], yl[2]};
    const Lanes::Array3 dl{lanes_value(d[0], lanes), lanes_value(d[1], lanes), lanes_value(d[2], lanes)};

    LaneSet v;
    inner_into<Lanes>(lanes, v, xl[1], yl[2]);
    expect_residues(inner(x[1], y[2]), v, lanes, "inner");
    expect_residues(cb(X, Y), cb(lanes, Xl, Yl), lanes, "cb");
    expect_residues(minimum_weighted(X, Y), minimum_weighted<Lanes>(lanes, Xl, Yl, pivots), lanes,
                    "minimum_weighted");
    const auto pe = ordered_pair(X, w, d);
    const auto pl = ordered_pair<Lanes>(lanes, Xl, wl, dl);
    expect_residues(pe.first, pl.first, lanes, "ordered_pair first");
    expect_residues(pe.second, pl.second, lanes, "ordered_pair second");
    const auto te = ordered_triple_sums<BigIntegers>(BigIntegers{}, X, w);
    const auto tl = ordered_triple_sums<Lanes>(lanes, Xl, wl);
    expect_residues(te.first, tl.first, lanes, "ordered triple sums first");
    expect_residues(te.second, tl.second, lanes, "ordered triple sums second");
    if (L >= 2) {
        const Array3 a{x[0][0], x[1][0], x[2][0]}, b{x[0][L - 1], x[1][L - 1], x[2][L - 1]};
        Lanes::Array3 e;
        exterior_into(lanes, e, triple_at<Lanes>(Xl, 0), triple_at<Lanes>(Xl, L - 1));
        const Array3 exact = exterior(a, b);
        for (int i = 0; i < 3; ++i)
            expect_residues(exact[i], e[i], lanes, "exterior");
        std::array<Lanes::Array3, 3> M;
        Matrix3 Me;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                Me[i][j] = x[i][j % L] * y[j][i % L];
                M[i][j] = lanes_value(Me[i][j], lanes);
            }
        expect_residues(determinant(Me), determinant(lanes, M), lanes, "determinant");
    }
    // The transfer of a vector of q - 1 entries, and its boundary test, which
    // holds on residues as it does on integers.
    const std::uint64_t q = L + 1;
    LaneVector image;
    dirichlet_lanes(lanes, xl[0], q, image);
    const Vector exact_image = dirichlet(x[0], q);
    for (std::size_t i = 0; i < L; ++i)
        expect_residues(exact_image[i], Lanes::load(image[i]), lanes, "dirichlet");
    if (L >= 2) {
        EXPECT_EQ(failure_of([&] { dirichlet_lanes(lanes, xl[0], q + 1, image); }),
                  "Dirichlet boundary failure");
    }
}

class LaneSeptetCopies : public testing::TestWithParam<Draw> {};

INSTANTIATE_TEST_SUITE_P(SeedsAndSizes, LaneSeptetCopies,
                         testing::Values(Draw{31, 3, 20}, Draw{32, 10, 300}, Draw{33, 19, 800},
                                         Draw{34, 40, 50}));

// The plain, AVX2 and AVX-512 copies (those this processor runs) give the
// exact numerators, triple sums undivided, modulo every modulus.
TEST_P(LaneSeptetCopies, EveryInstructionSetGivesTheExactNumerators) {
    const Draw c = GetParam();
    std::mt19937_64 rng(c.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(c.seed);
    const std::size_t L = c.length;
    Window R;
    for (Vector& v : R)
        v = wide_entries(source, rng, L, c.bits);
    const Vector w = wide_entries(source, rng, L, 12, true), Bw = wide_entries(source, rng, L, 40),
                 B2w = wide_entries(source, rng, L, 60), B2ones = wide_entries(source, rng, L, 60);
    std::array<mpz_class, 7> exact = septet_numerators(R, w, Bw, B2w, B2ones);
    exact[2] *= 6;
    exact[3] *= 6;

    const Lanes lanes = first_lanes(w);
    std::array<LaneVector, 5> Rl;
    for (int j = 0; j < 5; ++j)
        Rl[j] = lanes_of(lanes, R[j]);
    const LaneVector wl = lanes_of(lanes, w), Bwl = lanes_of(lanes, Bw), B2wl = lanes_of(lanes, B2w),
                     B2onesl = lanes_of(lanes, B2ones), pivots = inverses_of(w, lanes);
    SeptetLaneInputs in;
    for (int j = 0; j < 5; ++j)
        in.R[j] = Rl[j];
    in.w = wl;
    in.Bw = Bwl;
    in.B2w = B2wl;
    in.B2ones = B2onesl;
    in.pivot_inverses = pivots;

    std::vector<std::pair<std::string, NumeratorLanes>> copies{{"plain", septet_in_lanes(lanes, in)}};
    if (__builtin_cpu_supports("avx2"))
        copies.emplace_back("avx2", septet_avx2(lanes, in));
    if (__builtin_cpu_supports("avx512f"))
        copies.emplace_back("avx512", septet_avx512(lanes, in));
    copies.emplace_back("chosen", septet_lanes(lanes, in));
    for (const auto& [name, got] : copies)
        for (int i = 0; i < 7; ++i)
            for (std::size_t l = 0; l < lane_count; ++l)
                EXPECT_EQ(got[i][l], mpz_fdiv_ui(exact[i].get_mpz_t(), lanes.modulus[l]))
                    << name << ", offset " << i << ", lane " << l;
}

// The replay loop without the file: the exact raw chain beside the route on
// residues, every septet from the first evaluated one compared.
TEST(LaneRebuild, EqualsTheExactNumeratorsOnRealWindows) {
    const std::uint32_t limit = 300;
    for (std::uint32_t alphabet = 1; alphabet <= 60; ++alphabet) {
        const std::uint64_t q = alphabet + 3;
        const std::uint32_t first = effective_start(21, alphabet);
        LaneRoute route = lane_route_for(q);
        Window R;
        R[0].resize(q - 1);
        for (std::size_t i = 0; i < q - 1; ++i)
            R[0][i] = static_cast<unsigned long>(i + 1);
        for (int j = 1; j < 4; ++j)
            R[j] = dirichlet(R[j - 1], q);
        int compared = 0;
        for (std::uint64_t k = 0; 27 + 7 * k <= limit + 6; ++k) {
            R[4] = dirichlet(R[3], q);
            extend_lane_chain(route);
            if (first <= 27 + 7 * k) {
                const auto& W = route.weights;
                ASSERT_EQ(rebuilt_numerators(route),
                          septet_numerators(R, W.w, W.Bw, W.B2w, W.B2ones))
                    << "alphabet " << alphabet << ", septet " << k;
                ++compared;
            }
            std::rotate(R.begin(), R.begin() + 1, R.end());
            shift_lane_chain(route);
        }
        EXPECT_GT(compared, 0) << "alphabet " << alphabet;
    }
}

// Too few moduli for the numerators: the spare group must stop the run
// before the output is published.
TEST(LaneRebuild, ABoundCutShortStopsTheRunAtTheSpareGroup) {
    const ScratchDir dir;
    const std::string output = dir / "alphabet_0030.bin";
    for (std::size_t shortfall : {300u, 100000u}) {
        ReplaySettings settings;
        settings.bound_shortfall = shortfall;
        EXPECT_EQ(failure_of([&] { replay(350, 21, 30, output, settings); }),
                  "residue reconstruction mismatch")
            << "shortfall " << shortfall;
        EXPECT_FALSE(std::filesystem::exists(output)) << "shortfall " << shortfall;
    }
    EXPECT_EQ(replay(350, 21, 30, output), 350u - 65 + 1);
}

// Powers and inverses in Montgomery form against FLINT's on the plain
// values, for exponents from 0 to past 2^32 and bases from 0 to m - 1.
TEST(LaneScalars, PowersAndInversesAreFlintsOnThePlainValues) {
    const Lanes lanes = first_lanes(Vector{1});
    for (std::size_t l = 0; l < lane_count; ++l) {
        const std::uint64_t m = lanes.modulus[l];
        for (const std::uint64_t x : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{1000}, m - 1, m / 3})
            for (const std::uint64_t e : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{282},
                                          m - 2, (std::uint64_t{1} << 33) + 5}) {
                EXPECT_EQ(lanes.from_lane(lanes.power(lanes.to_lane(x, l), e, l), l),
                          n_powmod2(x, static_cast<slong>(e), m))
                    << "lane " << l << ", " << x << "^" << e;
                EXPECT_EQ(lanes.from_lane(lanes.inverse(lanes.to_lane(x, l), l), l), n_invmod(x, m))
                    << "lane " << l << ", 1/" << x;
            }
        EXPECT_EQ(lanes.from_lane(lanes.power(0, 5, l), l), 0u) << "lane " << l;
        EXPECT_EQ(failure_of([&] { lanes.inverse(0, l); }), "residue not invertible") << "lane " << l;
    }
}

// Entries on both sides of the one-word shortcut of lanes_of (nonnegative
// and below 2^32) and of the moduli, against GMP's remainder.
TEST(LaneModuli, ResiduesOfEntriesAroundAWordAreGmpsRemainders) {
    const Lanes lanes = first_lanes(Vector{1});
    const mpz_class word = mpz_class(1) << 32;
    const mpz_class m0 = static_cast<unsigned long>(lanes.modulus[0]);
    Vector entries{0,        1,         m0 - 1,    m0, m0 + 1, 3 * m0, word - 1, word, word + 1, 2 * word - 1,
                   3 * word, -1, -m0, 1 - word, -word, word * word + 7};
    for (unsigned long k = 1; k < 32; ++k) // across the word above
        entries.push_back(word + word * k / 32);
    const LaneVector got = lanes_of(lanes, entries);
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t l = 0; l < lane_count; ++l) {
            // The kernels take residues below the modulus: reduced, not only congruent.
            EXPECT_LT(got[i].r[l], lanes.modulus[l]) << entries[i].get_str() << ", lane " << l;
            EXPECT_EQ(lanes.from_lane(got[i].r[l], l), mpz_fdiv_ui(entries[i].get_mpz_t(), lanes.modulus[l]))
                << entries[i].get_str() << ", lane " << l;
        }
}

// The family's first prime m as a factor of the span: a joining group
// divides by the span, so the chain passes m over as it does for a pivot.
TEST(LaneModuli, APrimeDividingTheSpanIsPassedOver) {
    ModChain probe;
    const std::uint64_t m = next_modulus(probe, {});
    const std::uint64_t following = next_modulus(probe, {});
    for (const std::uint64_t span : {m, 3 * m}) {
        ModChain chain;
        EXPECT_EQ(next_modulus(chain, Vector{5}, span), following) << "span " << span;
    }
    ModChain chain;
    EXPECT_EQ(next_modulus(chain, Vector{5}, m + 1), m);
}

// The family's first prime m, planted as a factor of one pivot: it cannot
// invert that pivot, so the chain passes it over for the next prime.
TEST(LaneModuli, APrimeDividingAPivotIsPassedOver) {
    ModChain probe;
    const std::uint64_t m = next_modulus(probe, {});
    const std::uint64_t following = next_modulus(probe, {});
    ModChain chain;
    const Vector pivots{mpz_class(5), mpz_class(static_cast<unsigned long>(m)) * 3, mpz_class(7)};
    EXPECT_EQ(next_modulus(chain, pivots), following);
}

} // namespace

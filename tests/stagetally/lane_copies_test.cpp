// The instruction-set copies of the residue loops, each on its own: the
// choice of copy as a function of the processor's features, every copy of
// every loop (transfer, scaling, septet) against the exact value modulo each
// prime, and the whole residue route (groups joining, the window moving on,
// the rebuild) with each copy forced. A copy this processor cannot run is
// skipped, with the reason.
#include "stagetally/residue/loops.hpp"
#include "stagetally/residue/copies.hpp"
#include "stagetally/residue/route.hpp"
#include "stagetally/septet.hpp"

#include "reference/alphabets.hpp"
#include "residue_fixtures.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <tuple>

using namespace stagetally;
using namespace stagetally_test;

namespace {

// Which copy the features choose. Source of the expectations: what each copy
// is compiled with (the CMake flags) and what those flags let the compiler
// emit: -mavx512f implies -mavx2, so the AVX-512 copy needs both flags.
struct ChoiceCase {
    const char* features;
    CpuFeatures flags;
    LaneCode expected;
};

const ChoiceCase choice_cases[] = {
    {"AVX-512F and AVX2", {.avx2 = true, .avx512f = true}, LaneCode::avx512},
    {"AVX2 only", {.avx2 = true, .avx512f = false}, LaneCode::avx2},
    {"neither", {.avx2 = false, .avx512f = false}, LaneCode::plain},
    {"AVX-512F without AVX2", {.avx2 = false, .avx512f = true}, LaneCode::plain},
};

TEST(LaneChoice, IsThatOfTheFeaturesTable) {
    for (const ChoiceCase& c : choice_cases)
        EXPECT_EQ(choose_lane_code(c.flags), c.expected) << c.features;
}

// The running program's choice is the table's, fed by the processor's own
// flags (and no test forcing anything).
TEST(LaneChoice, OfThisProcessorComesFromItsFlags) {
    const CpuFeatures f = cpu_features();
    EXPECT_EQ(f.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(f.avx512f, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(lane_code(), choose_lane_code(f));
}

// One copy of each loop, reached directly (not through the dispatch).
struct Copy {
    const char* name;
    LaneCode code;
    void (*transfer)(const ResidueLanes&, Residues, std::uint64_t, std::span<PackedResidues>);
    void (*scale)(const ResidueLanes&, Residues, const PackedResidues&, std::span<PackedResidues>);
    SeptetLanes (*septet)(const ResidueLanes&, const SeptetResidues&);
    TripleSumLanes (*triple_sums)(const ResidueLanes&, const std::array<Residues, 3>&, Residues);
};

SeptetLanes septet_plain(const ResidueLanes& ring, const SeptetResidues& in) {
    const auto values = septet_loop(ring, in);
    SeptetLanes out;
    for (int i = 0; i < septet_values; ++i)
        for (std::size_t l = 0; l < residue_lanes; ++l)
            out[i][l] = ring.plain(values[i], l);
    return out;
}

TripleSumLanes triple_sums_plain(const ResidueLanes& ring, const std::array<Residues, 3>& X, Residues w) {
    const TripleRun<ResidueLanes> run = triple_run_wide<ResidueLanes>(ring, X, w);
    TripleSumLanes out;
    for (std::size_t l = 0; l < residue_lanes; ++l) {
        out[0][l] = ring.plain(run.first, l);
        out[1][l] = ring.plain(run.second, l);
    }
    return out;
}

const Copy copies[] = {
    {"plain", LaneCode::plain,
     [](const ResidueLanes& ring, Residues v, std::uint64_t q, std::span<PackedResidues> w) {
         transfer_loop(ring, v, q, w);
     },
     [](const ResidueLanes& ring, Residues v, const PackedResidues& f, std::span<PackedResidues> out) {
         scale_loop(ring, v, f, out);
     },
     septet_plain, triple_sums_plain},
    {"avx2", LaneCode::avx2, transfer_avx2, scale_avx2, septet_avx2, triple_sums_avx2},
    {"avx512", LaneCode::avx512, transfer_avx512, scale_avx512, septet_avx512, triple_sums_avx512},
};

// Why this processor cannot run the copy, or nothing when it can.
std::optional<std::string> cannot_run(LaneCode code) {
    const CpuFeatures f = cpu_features();
    if (code == LaneCode::avx2 && !f.avx2)
        return "this processor has no AVX2";
    if (code == LaneCode::avx512 && !(f.avx512f && f.avx2))
        return "this processor has no AVX-512F (with AVX2)";
    return std::nullopt;
}

// Forces a copy for the life of the guard.
struct ForcedCopy {
    explicit ForcedCopy(LaneCode code) { held = force_lane_code(code); }
    ~ForcedCopy() { force_lane_code(std::nullopt); }
    ForcedCopy(const ForcedCopy&) = delete;
    ForcedCopy& operator=(const ForcedCopy&) = delete;
    bool held;
};

void expect_vector(const Vector& exact, const ResidueVector& got, const ResidueLanes& ring,
                   const std::string& what) {
    ASSERT_EQ(got.size(), exact.size()) << what;
    for (std::size_t i = 0; i < exact.size(); ++i)
        for (std::size_t l = 0; l < residue_lanes; ++l)
            ASSERT_EQ(ring.plain(ResidueLanes::load(got[i]), l),
                      mpz_fdiv_ui(exact[i].get_mpz_t(), ring.prime[l]))
                << what << ", entry " << i << ", lane " << l;
}

struct Draw {
    unsigned seed;
    std::size_t length;
    unsigned long bits;
};

// Lengths around the sixteen products summed per reduction and the four
// positions of the septet's wide sums (6, 15, 17, 33 leave a short last
// run), entries from a few bits to several limbs, of either sign.
const Draw draws[] = {{41, 1, 8},    {42, 2, 31},    {43, 15, 64}, {44, 16, 300},
                      {45, 17, 40},  {46, 48, 900},  {47, 6, 33},  {48, 33, 120}};

class EachCopy : public testing::TestWithParam<std::tuple<Copy, Draw>> {
  protected:
    void SetUp() override {
        if (const auto why = cannot_run(std::get<0>(GetParam()).code))
            GTEST_SKIP() << *why;
    }
};

std::string copy_and_draw(const testing::TestParamInfo<std::tuple<Copy, Draw>>& info) {
    const auto& [copy, draw] = info.param;
    return std::string(copy.name) + "_seed" + std::to_string(draw.seed);
}

INSTANTIATE_TEST_SUITE_P(CopiesAndDraws, EachCopy,
                         testing::Combine(testing::ValuesIn(copies), testing::ValuesIn(draws)),
                         copy_and_draw);

// The transfer: the exact w = B v (apply_B) reduced modulo each prime.
TEST_P(EachCopy, TransferIsTheExactTransferModuloEachPrime) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(draw.seed);
    const ResidueLanes ring = first_lanes();
    const Vector v = wide_entries(source, rng, draw.length, draw.bits);
    const std::uint64_t q = draw.length + 1;
    ResidueVector w(v.size());
    copy.transfer(ring, residues_of(v, ring), q, w);
    expect_vector(apply_B(v, q), w, ring, copy.name);
}

// The scaling: factor times every entry, the product formed exactly.
TEST_P(EachCopy, ScalingIsTheExactProductModuloEachPrime) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(draw.seed);
    const ResidueLanes ring = first_lanes();
    const Vector v = wide_entries(source, rng, draw.length, draw.bits);
    const mpz_class factor = -wide_entries(source, rng, 1, 200, true)[0];
    const PackedResidues packed = residues_of(Vector{factor}, ring)[0];
    ResidueVector out(v.size());
    copy.scale(ring, residues_of(v, ring), packed, out);
    Vector exact(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        exact[i] = v[i] * factor;
    expect_vector(exact, out, ring, copy.name);
}

// The seven numerators of a window of random vectors (the triple sums
// undivided) against the exact evaluation.
TEST_P(EachCopy, SeptetIsTheExactNumeratorsModuloEachPrime) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(draw.seed);
    const std::size_t L = std::max<std::size_t>(draw.length, 3);
    std::array<Stage, 5> S;
    S[0] = Stage{wide_entries(source, rng, L, draw.bits), 1, {}};
    for (int j = 1; j < 5; ++j)
        S[j] = advance(S[j - 1], L + 1);
    const FixedImages fixed{wide_entries(source, rng, L, 12, true), wide_entries(source, rng, L, 40),
                            wide_entries(source, rng, L, 60), wide_entries(source, rng, L, 60)};
    // Offsets 0..6: the exact septet (triple sums undivided); 7 and 8: the
    // exact triple sums of the next upper window S4, S3, S2.
    std::array<mpz_class, septet_values> exact;
    const std::array<mpz_class, 7> septet = septet_numerators(S, fixed);
    std::copy(septet.begin(), septet.end(), exact.begin());
    exact[2] *= 6;
    exact[3] *= 6;
    const auto next = triple_sums<ExactIntegers>(
        ExactIntegers{}, VectorTriple{S[4].primitive, S[3].primitive, S[2].primitive}, fixed.r);
    exact[7] = next.first;
    exact[8] = next.second;

    ResidueWindow window;
    add_group(window, S, fixed);
    const ResidueGroup& group = window.groups[0];
    const SeptetLanes got = copy.septet(group.ring, septet_view(group));
    for (int i = 0; i < septet_values; ++i)
        for (std::size_t l = 0; l < residue_lanes; ++l)
            EXPECT_EQ(got[i][l], mpz_fdiv_ui(exact[i].get_mpz_t(), group.ring.prime[l]))
                << copy.name << ", value " << i << ", lane " << l;
}

// The triple run alone on raw Montgomery words at the extremes (0 and p - 1,
// half of them) for the vectors and the weights, on the family's first
// primes, the largest below 2^30: there the partly reduced products (w^2,
// w^3 and the cross products R, passes.hpp) come closest to their bounds.
// Source of the expectations: the exact triple sums (sums.hpp) of each
// lane's plain residues, reduced modulo its prime.
TEST_P(EachCopy, TripleSumsOnExtremeWordsAreTheExactOnesModuloEachPrime) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    ResidueLanes ring;
    PrimeFamily family;
    for (std::size_t l = 0; l < residue_lanes; ++l)
        ring.set_prime(l, next_prime(family));
    const std::size_t L = std::max<std::size_t>(draw.length, 3);
    std::array<ResidueVector, 3> X;
    ResidueVector w(L);
    const auto pick = [&](std::size_t l) {
        const std::uint64_t p = ring.prime[l], r = rng() % 4;
        return static_cast<std::uint32_t>(r == 0 ? 0 : r == 1 ? rng() % p : p - 1);
    };
    for (auto& x : X) {
        x.resize(L);
        for (auto& entry : x)
            for (std::size_t l = 0; l < residue_lanes; ++l)
                entry.lane[l] = pick(l);
    }
    for (auto& entry : w)
        for (std::size_t l = 0; l < residue_lanes; ++l)
            entry.lane[l] = pick(l);
    const TripleSumLanes got = copy.triple_sums(ring, {X[0], X[1], X[2]}, w);
    for (std::size_t l = 0; l < residue_lanes; ++l) {
        const auto exact_of = [&](const ResidueVector& v) {
            Vector e(v.size());
            for (std::size_t i = 0; i < v.size(); ++i)
                e[i] = static_cast<unsigned long>(ring.plain(ResidueLanes::load(v[i]), l));
            return e;
        };
        const Vector x0 = exact_of(X[0]), x1 = exact_of(X[1]), x2 = exact_of(X[2]), weights = exact_of(w);
        const auto exact = triple_sums<ExactIntegers>(ExactIntegers{}, VectorTriple{x0, x1, x2}, weights);
        EXPECT_EQ(got[0][l], mpz_fdiv_ui(exact.first.get_mpz_t(), ring.prime[l])) << copy.name << ", lane " << l;
        EXPECT_EQ(got[1][l], mpz_fdiv_ui(exact.second.get_mpz_t(), ring.prime[l])) << copy.name << ", lane " << l;
    }
}

// The reduction of exact entries into every lane, through the dispatch with
// the copy forced: against mpz_fdiv_ui of each entry. The draw's widths vary
// entry by entry (so the four entries read together differ in length), and
// the edge entries sit at the digit and limb boundaries, both signs, and 0.
TEST_P(EachCopy, ReductionIsTheExactResidueModuloEachPrime) {
    const auto& [copy, draw] = GetParam();
    const ForcedCopy forced(copy.code);
    ASSERT_TRUE(forced.held);
    std::mt19937_64 rng(draw.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(draw.seed);
    Vector v = wide_entries(source, rng, draw.length, draw.bits);
    const mpz_class two32 = mpz_class(1) << 32, two64 = mpz_class(1) << 64;
    for (const mpz_class& edge : {mpz_class(0), mpz_class(1), mpz_class(-1), mpz_class(two32 - 1),
                                  mpz_class(two32), mpz_class(-two64 + 1), mpz_class(two64),
                                  mpz_class(-(two64 << 64) - 1), mpz_class(0)})
        v.push_back(edge);
    const ResidueLanes ring = first_lanes();
    ResidueVector out;
    reduce_residues(ring, v, out);
    expect_vector(v, out, ring, copy.name);
}

class ForcedRoute : public testing::TestWithParam<Copy> {
  protected:
    void SetUp() override {
        if (const auto why = cannot_run(GetParam().code))
            GTEST_SKIP() << *why;
    }
};

INSTANTIATE_TEST_SUITE_P(Copies, ForcedRoute, testing::ValuesIn(copies),
                         [](const testing::TestParamInfo<Copy>& info) { return std::string(info.param.name); });

// The driver's loop without the file, every residue loop running the forced
// copy: groups join (transfers and scalings from S0), the window moves on
// (a transfer and a scaling per septet), and every rebuilt numerator equals
// the exact evaluation of the same window. Alphabets up to 60 at limit 400
// join groups at several septets.
TEST_P(ForcedRoute, RebuildsTheExactNumeratorsOnRealWindows) {
    const ForcedCopy forced(GetParam().code);
    ASSERT_TRUE(forced.held);
    ASSERT_EQ(lane_code(), GetParam().code);
    const std::uint32_t limit = 400;
    for (std::uint32_t alphabet : {1u, 2u, 7u, 13u, 29u, 44u, 60u}) {
        const std::uint64_t q = std::uint64_t{alphabet} + 3;
        const std::uint32_t first = reference::effective_start(21, alphabet);
        const FixedImages fixed = images_of(q);
        std::array<Stage, 5> S;
        S[0] = Stage{ramp(q - 1), 1, {}};
        for (int j = 1; j < 4; ++j)
            S[j] = advance(S[j - 1], q);
        ResidueState state;
        std::size_t groups_joined = 0;
        for (std::uint32_t n0 = 21; n0 <= limit; n0 += 7) {
            advance_into(S[3], q, S[4]);
            track_window_norms(state, S, fixed);
            if (!state.window.groups.empty())
                advance_window(state.window, S, fixed, q);
            if (first <= n0 + 6) {
                ASSERT_EQ(septet_numerators_by_residues(state, S, fixed), septet_numerators(S, fixed))
                    << GetParam().name << ", alphabet " << alphabet << ", n0 " << n0;
            }
            groups_joined = state.window.groups.size();
            std::rotate(S.begin(), S.begin() + 1, S.end());
            rotate_window(state.window);
        }
        // The two smallest alphabets' numerators stay within the first two
        // groups; the others join more as the window moves on.
        if (alphabet > 2) {
            EXPECT_GT(groups_joined, 2u) << "alphabet " << alphabet;
        }
    }
}

} // namespace

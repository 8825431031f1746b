// Each instruction-set copy of the loops on residues by itself: which copy
// the processor's flags choose, every copy of the transfer (also divided by
// the span), of the scaling, of the batch inverses and of the septet loop
// against the exact values modulo each modulus, and the whole route
// (groups joining from the ramp, the chain extended, the rebuild) with each
// copy forced. Copies this processor cannot run are skipped with the reason.
#include "plaintally/lanes/chain.hpp"
#include "plaintally/lanes/lane_route.hpp"
#include "plaintally/lanes/size_bound.hpp"
#include "plaintally/septet.hpp"

#include "fixtures.hpp"
#include "lane_fixtures.hpp"
#include "reference/alphabets.hpp"

#include <flint/ulong_extras.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <tuple>

namespace {

using namespace plaintally;
using plaintally_test::first_lanes;
using plaintally_test::weights_of;

// Expected copies, from the compile flags of each copy: the AVX-512 copy is
// built with -mavx512f, which implies -mavx2 to the compiler, so it needs
// both flags; the AVX2 copy needs AVX2.
struct FlagsCase {
    const char* flags_named;
    IsaFlags flags;
    Isa expected;
};

const FlagsCase flag_cases[] = {
    {"AVX-512F and AVX2", {.avx2 = true, .avx512f = true}, Isa::avx512},
    {"AVX2 alone", {.avx2 = true, .avx512f = false}, Isa::avx2},
    {"neither", {.avx2 = false, .avx512f = false}, Isa::plain},
    {"AVX-512F without AVX2", {.avx2 = false, .avx512f = true}, Isa::plain},
};

TEST(IsaChoice, FollowsTheFlagsTable) {
    for (const FlagsCase& c : flag_cases)
        EXPECT_EQ(isa_for(c.flags), c.expected) << c.flags_named;
}

TEST(IsaChoice, OfThisProcessorIsTheTablesForItsOwnFlags) {
    const IsaFlags flags = isa_flags();
    EXPECT_EQ(flags.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(flags.avx512f, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(isa(), isa_for(flags));
}

// The entries of one copy, called directly.
struct Copy {
    const char* name;
    Isa isa;
    void (*dirichlet)(const Lanes&, LaneEntries, std::uint64_t, std::span<LaneWord>);
    NumeratorLanes (*septet)(const Lanes&, const SeptetLaneInputs&);
    void (*dirichlet_over_span)(const Lanes&, LaneEntries, std::uint64_t, const LaneWord&, std::span<LaneWord>);
    void (*scaled)(const Lanes&, LaneEntries, const LaneWord&, std::span<LaneWord>);
    void (*inverses)(const Lanes&, LaneEntries, std::span<LaneWord>);
    void (*running_sums)(const Lanes&, std::span<LaneWord>, LaneEntries, LaneEntries);
    void (*running_cross_terms)(const Lanes&, std::span<LaneWord>, LaneEntries, LaneEntries, LaneEntries,
                                LaneEntries);
    void (*partly_reduced_chain)(const Lanes&, PartlyReducedChain&, LaneEntries, LaneEntries, LaneEntries,
                                 LaneEntries);
    bool sums_below_twice_the_modulus; // else its running sums stay reduced, below m
    bool partly_reducing;              // else every value it forms is reduced
};

const Copy copies[] = {
    {"plain", Isa::plain,
     [](const Lanes& lanes, LaneEntries v, std::uint64_t q, std::span<LaneWord> w) {
         dirichlet_into<Lanes>(lanes, v, q, w);
     },
     [](const Lanes& lanes, const SeptetLaneInputs& in) { return septet_in_lanes(lanes, in); },
     [](const Lanes& lanes, LaneEntries v, std::uint64_t q, const LaneWord& span_inverse, std::span<LaneWord> w) {
         dirichlet_over_span_into<Lanes>(lanes, v, q, span_inverse, w);
     },
     [](const Lanes& lanes, LaneEntries v, const LaneWord& factor, std::span<LaneWord> out) {
         scaled_into<Lanes>(lanes, v, factor, out);
     },
     [](const Lanes& lanes, LaneEntries v, std::span<LaneWord> out) { inverses_into<Lanes>(lanes, lanes, v, out); },
     [](const Lanes& lanes, std::span<LaneWord> acc, LaneEntries a, LaneEntries b) {
         running_sums_into<Lanes>(lanes, acc, a, b);
     },
     [](const Lanes& lanes, std::span<LaneWord> out, LaneEntries a, LaneEntries b, LaneEntries c, LaneEntries d) {
         running_cross_terms_into<Lanes>(lanes, out, a, b, c, d);
     },
     [](const Lanes& lanes, PartlyReducedChain& out, LaneEntries a, LaneEntries b, LaneEntries c, LaneEntries d) {
         partly_reduced_chain_into<Lanes>(lanes, out, a, b, c, d);
     },
     true, true},
    {"avx2", Isa::avx2, dirichlet_avx2, septet_avx2, dirichlet_over_span_avx2, scaled_avx2, inverses_avx2,
     running_sums_avx2, running_cross_terms_avx2, partly_reduced_chain_avx2, true, true},
    {"avx512", Isa::avx512, dirichlet_avx512, septet_avx512, dirichlet_over_span_avx512, scaled_avx512,
     inverses_avx512, running_sums_avx512, running_cross_terms_avx512, partly_reduced_chain_avx512, false, false},
};

std::optional<std::string> why_not_here(Isa code) {
    const IsaFlags flags = isa_flags();
    if (code == Isa::avx2 && !flags.avx2)
        return "no AVX2 on this processor";
    if (code == Isa::avx512 && !(flags.avx512f && flags.avx2))
        return "no AVX-512F with AVX2 on this processor";
    return std::nullopt;
}

struct IsaForced {
    explicit IsaForced(Isa code) : held(force_isa(code)) {}
    ~IsaForced() { force_isa(std::nullopt); }
    IsaForced(const IsaForced&) = delete;
    IsaForced& operator=(const IsaForced&) = delete;
    bool held;
};

struct Draw {
    unsigned seed;
    std::size_t length;
    unsigned long bits;
};

// Lengths on both sides of the sixteen products summed per reduction, of
// the septet's four positions per settled lazy sum and of its blocks of
// sixteen (5, 33, 47: a block and a settle run cut short); entries from below
// the moduli to several limbs, of either sign.
const Draw draws[] = {{51, 1, 9},    {52, 2, 29},  {53, 15, 70},  {54, 16, 260},
                      {55, 17, 33},  {56, 47, 1000}, {57, 5, 31}, {58, 33, 120}};

class OneCopy : public testing::TestWithParam<std::tuple<Copy, Draw>> {
  protected:
    void SetUp() override {
        if (const auto why = why_not_here(std::get<0>(GetParam()).isa))
            GTEST_SKIP() << *why;
    }
};

INSTANTIATE_TEST_SUITE_P(CopiesAndDraws, OneCopy,
                         testing::Combine(testing::ValuesIn(copies), testing::ValuesIn(draws)),
                         [](const testing::TestParamInfo<std::tuple<Copy, Draw>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_seed" +
                                    std::to_string(std::get<1>(info.param).seed);
                         });

// The transfer against the exact dirichlet of the same vector; with the
// wrong span the level past the end is not zero, in every copy.
TEST_P(OneCopy, TransferIsTheExactOneModuloEachModulus) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(draw.seed);
    const Vector v = wide_entries(source, rng, draw.length, draw.bits);
    const Lanes lanes = first_lanes(Vector{1});
    const LaneVector vl = lanes_of(lanes, v);
    const std::uint64_t q = draw.length + 1;
    LaneVector w(v.size());
    copy.dirichlet(lanes, vl, q, w);
    const Vector exact = dirichlet(v, q);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t l = 0; l < lane_count; ++l)
            ASSERT_EQ(lanes.from_lane(w[i].r[l], l), mpz_fdiv_ui(exact[i].get_mpz_t(), lanes.modulus[l]))
                << copy.name << ", entry " << i << ", lane " << l;
    // Whether sum (i+1) v[i] is zero the exact transfer says.
    EXPECT_EQ(failure_of([&] { copy.dirichlet(lanes, vl, q + 1, w); }),
              failure_of([&] { dirichlet(v, q + 1); }))
        << copy.name;
}

// A raw word below bound: 0 and bound - 1 one time in `spread` each, else
// drawn evenly.
std::uint32_t word_below(std::mt19937_64& rng, std::uint64_t bound, std::uint64_t spread) {
    const std::uint64_t r = rng() % spread;
    return static_cast<std::uint32_t>(r == 0 ? 0 : r == 1 ? bound - 1 : rng() % bound);
}

// Lanes on the eight largest primes of the family, below lane_modulus_limit:
// residues as large as they come, for the bounds of the lazy sums and of the
// partly reduced values.
Lanes last_lanes() {
    Lanes lanes;
    std::uint64_t m = lane_modulus_limit;
    for (std::size_t l = 0; l < lane_count; ++l) {
        do
            --m;
        while (!n_is_prime(m));
        lanes.set_modulus(l, m);
    }
    return lanes;
}

// The transfer and the transfer divided by q, for spans from the vector's
// own length up to 2^32 - 1 (products v[i] (q-1-i) up to 2^62, four summed
// before a reduction: sums just below 2^64), on the smallest moduli with
// every third residue m - 1 and on the largest with all of them m - 1.
// Expected: w[j] = sum_i min(i+1, j+1) (q - max(i+1, j+1)) v[i]
// term by term modulo m (the closed form of the transfer), and a boundary
// failure exactly where that sum for j = L is not zero in some lane. The
// entries are all written either way.
TEST_P(OneCopy, TransfersWithEveryCountSizeAreTheClosedFormModuloEachModulus) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    const std::size_t L = draw.length;
    for (const bool largest : {false, true}) {
        const Lanes lanes = largest ? last_lanes() : first_lanes(Vector{1});
        LaneVector v(L);
        for (std::size_t i = 0; i < L; ++i)
            for (std::size_t l = 0; l < lane_count; ++l)
                v[i].r[l] = static_cast<std::uint32_t>(largest || i % 3 == 0 ? lanes.modulus[l] - 1
                                                                             : rng() % lanes.modulus[l]);
        for (const std::uint64_t q : {std::uint64_t{L + 1}, (std::uint64_t{1} << 31) + 11, (std::uint64_t{1} << 32) - 1}) {
            LaneWord span_inverse;
            bool boundary_holds = true;
            std::vector<std::array<std::uint64_t, lane_count>> expected(L);
            for (std::size_t l = 0; l < lane_count; ++l) {
                const std::uint64_t m = lanes.modulus[l];
                ASSERT_NE(q % m, 0u);
                span_inverse.r[l] = lanes.to_lane(n_invmod(q % m, m), l);
                for (std::size_t j = 0; j <= L; ++j) {
                    std::uint64_t sum = 0;
                    for (std::size_t i = 0; i < L; ++i) {
                        const std::uint64_t low = std::min(i, j) + 1, high = std::max(i, j) + 1;
                        const std::uint64_t c = n_mulmod2(low % m, (q - high) % m, m);
                        sum = n_addmod(sum, n_mulmod2(c, lanes.from_lane(v[i].r[l], l), m), m);
                    }
                    if (j < L)
                        expected[j][l] = sum;
                    else if (sum != 0)
                        boundary_holds = false;
                }
            }
            const std::string failure = boundary_holds ? no_failure : "Dirichlet boundary failure";
            LaneVector w(L), w_over(L);
            EXPECT_EQ(failure_of([&] { copy.dirichlet(lanes, v, q, w); }), failure) << copy.name << ", q " << q;
            EXPECT_EQ(failure_of([&] { copy.dirichlet_over_span(lanes, v, q, span_inverse, w_over); }), failure)
                << copy.name << ", q " << q;
            for (std::size_t j = 0; j < L; ++j)
                for (std::size_t l = 0; l < lane_count; ++l) {
                    const std::uint64_t m = lanes.modulus[l];
                    ASSERT_EQ(lanes.from_lane(w[j].r[l], l), expected[j][l])
                        << copy.name << ", q " << q << ", modulus " << m << ", entry " << j;
                    ASSERT_EQ(lanes.from_lane(w_over[j].r[l], l), n_mulmod2(expected[j][l], n_invmod(q % m, m), m))
                        << copy.name << " over the span, q " << q << ", modulus " << m << ", entry " << j;
                }
        }
    }
}

// Residues of a random vector times a random factor per lane, against the
// product of the exact values.
TEST_P(OneCopy, ScalingIsTheExactProductModuloEachModulus) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(draw.seed);
    const Vector v = wide_entries(source, rng, draw.length, draw.bits);
    const Lanes lanes = first_lanes(Vector{1});
    LaneWord factor;
    std::uint64_t f[lane_count];
    for (std::size_t l = 0; l < lane_count; ++l) {
        f[l] = rng() % lanes.modulus[l];
        factor.r[l] = lanes.to_lane(f[l], l);
    }
    LaneVector out(v.size());
    copy.scaled(lanes, lanes_of(lanes, v), factor, out);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t l = 0; l < lane_count; ++l)
            ASSERT_EQ(lanes.from_lane(out[i].r[l], l),
                      n_mulmod2(mpz_fdiv_ui(v[i].get_mpz_t(), lanes.modulus[l]), f[l], lanes.modulus[l]))
                << copy.name << ", entry " << i << ", lane " << l;
}

// The running sums of the septet's walks, on raw Montgomery words: a sum
// below 2m (below m in a copy that keeps its sums reduced) that takes in a
// product stays below that bound and congruent to sum + a b 2^-32; a cross
// term that reads such sums as b and d is below m and congruent to
// (a b - c d) 2^-32. Source of the expectations: FLINT's modular products
// with the inverse of 2^32. The words include the extremes 0 and m - 1 for
// residues and the bound less one for sums, where a correction by the wrong
// multiple of m shows.
TEST_P(OneCopy, RunningSumsStayBelowTwiceTheModulusAndAreExact) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    const Lanes lanes = first_lanes(Vector{1});
    const std::size_t n = 64 * draw.length;
    LaneVector sums(n), a(n), b(n), c(n), d(n), cross(n);
    const std::uint64_t sum_factor = copy.sums_below_twice_the_modulus ? 2 : 1;
    std::uint64_t in_upper_half = 0; // sums that came out at m or above
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t l = 0; l < lane_count; ++l) {
            const std::uint64_t m = lanes.modulus[l];
            const auto pick = [&](std::uint64_t bound) { return word_below(rng, bound, 8); };
            sums[i].r[l] = pick(sum_factor * m);
            a[i].r[l] = pick(m);
            b[i].r[l] = pick(m);
            c[i].r[l] = pick(m);
            d[i].r[l] = pick(sum_factor * m);
        }
    const LaneVector before = sums;
    copy.running_sums(lanes, sums, a, b);
    copy.running_cross_terms(lanes, cross, a, before, c, d);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t l = 0; l < lane_count; ++l) {
            const std::uint64_t m = lanes.modulus[l];
            const std::uint64_t unit = n_invmod((std::uint64_t{1} << 32) % m, m); // 2^-32 mod m
            const std::uint64_t ab = n_mulmod2(n_mulmod2(a[i].r[l], b[i].r[l], m), unit, m);
            ASSERT_LT(sums[i].r[l], sum_factor * m) << copy.name << ", entry " << i << ", lane " << l;
            ASSERT_EQ(sums[i].r[l] % m, (before[i].r[l] % m + ab) % m)
                << copy.name << ", entry " << i << ", lane " << l;
            in_upper_half += sums[i].r[l] >= m;
            const std::uint64_t x = n_mulmod2(a[i].r[l], before[i].r[l] % m, m);
            const std::uint64_t y = n_mulmod2(c[i].r[l], d[i].r[l] % m, m);
            ASSERT_LT(cross[i].r[l], m) << copy.name << ", entry " << i << ", lane " << l;
            ASSERT_EQ(cross[i].r[l], n_mulmod2((x + m - y) % m, unit, m))
                << copy.name << ", entry " << i << ", lane " << l;
        }
    if (copy.sums_below_twice_the_modulus) {
        EXPECT_GT(in_upper_half, 0u) << copy.name << " keeps its running sums reduced";
    }
}

// The values the septet leaves partly reduced, on raw Montgomery words at
// the extremes (residues 0 and m - 1, running sums 2m - 1) and on both the
// first and the largest moduli of the family, where the bounds of lanes.hpp
// are tightest: each value below its bound (in units of m: 1 + rho for a
// c, 1.161 for w^3, 1.654 for a cross term reading running sums, 1.422 for
// an inner product, 1 for the exterior product of four partly reduced cross
// terms, 2 for a sum kept below 2m; 1 everywhere in a copy that reduces
// every value) and congruent to its value. Source of the expectations:
// FLINT's modular products with the inverse of 2^32.
TEST_P(OneCopy, PartlyReducedValuesStayWithinTheirBoundsAndAreExact) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    const std::size_t n = 64 * draw.length;
    std::uint64_t above_m = 0; // partly reduced values that came out at m or above
    for (const bool largest : {false, true}) {
        const Lanes lanes = largest ? last_lanes() : first_lanes(Vector{1});
        LaneVector a(n), b(n), c(n), d(n);
        const std::uint64_t sum_factor = copy.sums_below_twice_the_modulus ? 2 : 1;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t l = 0; l < lane_count; ++l) {
                const std::uint64_t m = lanes.modulus[l];
                const auto pick = [&](std::uint64_t bound) { return word_below(rng, bound, 4); };
                a[i].r[l] = pick(m);
                b[i].r[l] = pick(sum_factor * m);
                c[i].r[l] = pick(m);
                d[i].r[l] = pick(sum_factor * m);
            }
        PartlyReducedChain out{LaneVector(n), LaneVector(n), LaneVector(n),
                               LaneVector(n), LaneVector(n), LaneVector(n)};
        copy.partly_reduced_chain(lanes, out, a, b, c, d);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t l = 0; l < lane_count; ++l) {
                const std::uint64_t m = lanes.modulus[l];
                const std::uint64_t unit = n_invmod((std::uint64_t{1} << 32) % m, m); // 2^-32 mod m
                const auto times = [&](std::uint64_t x, std::uint64_t y) {
                    return n_mulmod2(n_mulmod2(x % m, y % m, m), unit, m);
                };
                const auto minus = [&](std::uint64_t x, std::uint64_t y) { return (x + m - y) % m; };
                const std::uint64_t A = a[i].r[l], B = b[i].r[l], C = c[i].r[l], D = d[i].r[l];
                const std::uint64_t square = out.square[i].r[l], cube = out.cube[i].r[l], cross = out.cross[i].r[l];
                // Each form's bound in thousandths of m, and its exact value.
                const struct {
                    const char* form;
                    std::uint64_t got, bound, value;
                } forms[] = {
                    {"square", square, 1141, times(A, C)},
                    {"cube", cube, 1161, times(square, A)},
                    {"cross", cross, 1654, minus(times(cube, B), times(C, D))},
                    {"inner", out.inner[i].r[l], 1422, 3 * times(A, C) % m},
                    {"exterior", out.exterior[i].r[l], 1000,
                     minus(times(cross, out.cross[(i + 1) % n].r[l]),
                           times(out.cross[(i + 2) % n].r[l], out.cross[(i + 3) % n].r[l]))},
                    {"sum", out.sum[i].r[l], 2000, (B + D) % m},
                };
                for (const auto& f : forms) {
                    const std::uint64_t bound = copy.partly_reducing ? f.bound : 1000;
                    ASSERT_LT(f.got * 1000, bound * m)
                        << copy.name << ", " << f.form << ", entry " << i << ", lane " << l << ", modulus " << m;
                    ASSERT_EQ(f.got % m, f.value)
                        << copy.name << ", " << f.form << ", entry " << i << ", lane " << l << ", modulus " << m;
                    above_m += f.got >= m;
                }
            }
    }
    if (copy.partly_reducing) {
        EXPECT_GT(above_m, 0u) << copy.name << " reduces every value";
    }
}

// The batch inverses against FLINT's inverse of each value; a value that is
// zero in one lane (first, last or inside) leaves nothing to invert.
TEST_P(OneCopy, InversesAreTheExactOnesModuloEachModulus) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(draw.seed);
    const Vector v = wide_entries(source, rng, draw.length, draw.bits, true);
    const Lanes lanes = first_lanes(v);
    const LaneVector vl = lanes_of(lanes, v);
    LaneVector out(v.size());
    copy.inverses(lanes, vl, out);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t l = 0; l < lane_count; ++l) {
            const std::uint64_t m = lanes.modulus[l];
            ASSERT_EQ(lanes.from_lane(out[i].r[l], l), n_invmod(mpz_fdiv_ui(v[i].get_mpz_t(), m), m))
                << copy.name << ", entry " << i << ", lane " << l;
        }
    for (const std::size_t at : {std::size_t{0}, v.size() / 2, v.size() - 1}) {
        LaneVector zeroed = vl;
        zeroed[at].r[at % lane_count] = 0;
        EXPECT_EQ(failure_of([&] { copy.inverses(lanes, zeroed, out); }), "residue not invertible")
            << copy.name << ", zero at " << at;
    }
}

TEST_P(OneCopy, SeptetIsTheExactNumeratorsModuloEachModulus) {
    const auto& [copy, draw] = GetParam();
    std::mt19937_64 rng(draw.seed);
    gmp_randclass source(gmp_randinit_default);
    source.seed(draw.seed);
    const std::size_t L = std::max<std::size_t>(draw.length, 3);
    Window R;
    for (Vector& v : R)
        v = wide_entries(source, rng, L, draw.bits);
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
                     B2onesl = lanes_of(lanes, B2ones);
    LaneVector pivots(L);
    for (std::size_t i = 0; i < L; ++i)
        for (std::size_t l = 0; l < lane_count; ++l)
            pivots[i].r[l] = lanes.to_lane(
                n_invmod(mpz_fdiv_ui(w[i].get_mpz_t(), lanes.modulus[l]), lanes.modulus[l]), l);
    SeptetLaneInputs in;
    for (int j = 0; j < 5; ++j)
        in.R[j] = Rl[j];
    in.w = wl;
    in.Bw = Bwl;
    in.B2w = B2wl;
    in.B2ones = B2onesl;
    in.pivot_inverses = pivots;

    const NumeratorLanes got = copy.septet(lanes, in);
    for (int i = 0; i < 7; ++i)
        for (std::size_t l = 0; l < lane_count; ++l)
            EXPECT_EQ(got[i][l], mpz_fdiv_ui(exact[i].get_mpz_t(), lanes.modulus[l]))
                << copy.name << ", offset " << i << ", lane " << l;
}

class ForcedRoute : public testing::TestWithParam<Copy> {
  protected:
    void SetUp() override {
        if (const auto why = why_not_here(GetParam().isa))
            GTEST_SKIP() << *why;
    }
};

INSTANTIATE_TEST_SUITE_P(Copies, ForcedRoute, testing::ValuesIn(copies),
                         [](const testing::TestParamInfo<Copy>& info) { return std::string(info.param.name); });

// The replay loop without the file, every loop on residues running the
// forced copy: groups join at later septets (the chain run from the ramp),
// the chain is extended each septet, and every rebuilt numerator equals the
// exact one of the exact chain.
TEST_P(ForcedRoute, RebuildsTheExactNumeratorsOnRealWindows) {
    const IsaForced forced(GetParam().isa);
    ASSERT_TRUE(forced.held);
    ASSERT_EQ(isa(), GetParam().isa);
    const std::uint32_t limit = 400;
    for (std::uint32_t alphabet : {1u, 2u, 7u, 13u, 29u, 44u, 60u}) {
        const std::uint64_t q = alphabet + 3;
        const std::uint32_t first = reference::effective_start(21, alphabet);
        LaneRoute route = lane_route_for(q);
        Window R;
        R[0].resize(q - 1);
        for (std::size_t i = 0; i < q - 1; ++i)
            R[0][i] = static_cast<unsigned long>(i + 1);
        for (int j = 1; j < 4; ++j)
            R[j] = dirichlet(R[j - 1], q);
        for (std::uint64_t k = 0; 27 + 7 * k <= limit + 6; ++k) {
            R[4] = dirichlet(R[3], q);
            extend_lane_chain(route);
            if (first <= 27 + 7 * k) {
                const auto& W = route.weights;
                ASSERT_EQ(rebuilt_numerators(route),
                          septet_numerators(R, W.w, W.Bw, W.B2w, W.B2ones))
                    << GetParam().name << ", alphabet " << alphabet << ", septet " << k;
            }
            std::rotate(R.begin(), R.begin() + 1, R.end());
            shift_lane_chain(route);
        }
        EXPECT_GT(route.chain.groups.size(), 2u) << "alphabet " << alphabet;
    }
}

} // namespace

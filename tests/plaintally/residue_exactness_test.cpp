// Why plaintally's rebuilt numerators are exact: the symmetric rebuild at and
// beyond both ends of its range, the bound from the row sums against true
// numerators (the chain's windows, windows of very unequal widths, a window
// built to come within three bits of it), the rebuild's moduli never fewer
// than the bound and its margin ask, and a modulus dividing the last pivot.
#include "plaintally/lanes/chain.hpp"
#include "plaintally/lanes/lane_route.hpp"
#include "plaintally/lanes/rebuild.hpp"
#include "plaintally/lanes/size_bound.hpp"
#include "plaintally/lanes/wedge_bound.hpp"
#include "plaintally/septet.hpp"

#include "fixtures.hpp"
#include "lane_fixtures.hpp"
#include "reference/alphabets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using namespace plaintally;
using plaintally_test::weights_of;

std::vector<std::uint64_t> first_moduli(std::size_t count) {
    ModChain chain;
    std::vector<std::uint64_t> moduli;
    for (std::size_t i = 0; i < count; ++i)
        moduli.push_back(next_modulus(chain, Vector{1}));
    return moduli;
}

mpz_class product_of(const std::vector<std::uint64_t>& moduli) {
    mpz_class M = 1;
    for (std::uint64_t m : moduli)
        M *= static_cast<unsigned long>(m);
    return M;
}

mpz_class rebuilt(const Rebuilder& r, const mpz_class& x) {
    std::vector<std::uint64_t> residues;
    for (std::uint64_t m : r.moduli)
        residues.push_back(mpz_fdiv_ui(x.get_mpz_t(), static_cast<unsigned long>(m)));
    return rebuild(r, residues);
}

// +-top come back as themselves, one beyond either end as the other end,
// and -1 as itself (M = 2 top + 1 odd).
void expect_ends_of_range(const Rebuilder& r, const mpz_class& top, const std::string& what) {
    EXPECT_EQ(rebuilt(r, top), top) << what;
    EXPECT_EQ(rebuilt(r, -top), -top) << what;
    EXPECT_EQ(rebuilt(r, top + 1), -top) << what;
    EXPECT_EQ(rebuilt(r, -top - 1), top) << what;
    EXPECT_EQ(rebuilt(r, mpz_class(-1)), -1) << what;
}

// Values and what the symmetric rebuild modulo 105 gives back.
const struct {
    long value, expected;
} worked_cases[] = {{0, 0}, {1, 1}, {-1, -1}, {52, 52}, {-52, -52}, {53, -52}, {-53, 52}, {-29, -29}, {104, -1}};

// Worked by hand: M = 3 5 7 = 105, the range -52 .. 52; 53 = -52 + 105 and
// -53 = 52 - 105 come back as the other end, 104 as -1.
TEST(SymmetricRebuild, WorkedCaseOfThreeSmallModuli) {
    const Rebuilder r = rebuilder_for({3, 5, 7});
    EXPECT_EQ(r.modulus_bits, 7u);
    for (const auto& c : worked_cases)
        EXPECT_EQ(rebuilt(r, c.value), c.expected) << "value " << c.value;
}

// On the family's moduli (M odd): +-(M-1)/2 come back as themselves, one
// beyond wraps to the other end, negatives of any size below M/2 stay negative.
TEST(SymmetricRebuild, EndsOfTheRangeAndNegativesOnFamilyModuli) {
    gmp_randclass source(gmp_randinit_default);
    source.seed(11);
    for (std::size_t count : {1u, 8u, 40u}) {
        const std::vector<std::uint64_t> moduli = first_moduli(count);
        const Rebuilder r = rebuilder_for(moduli);
        const mpz_class M = product_of(moduli);
        const std::string what = std::to_string(count) + " moduli";
        EXPECT_EQ(r.modulus_bits, mpz_sizeinbase(M.get_mpz_t(), 2)) << what;
        const mpz_class top = (M - 1) / 2;
        expect_ends_of_range(r, top, what);
        for (int i = 0; i < 20; ++i) {
            const mpz_class x = -mpz_class(source.get_z_range(top)) - 1;
            EXPECT_EQ(rebuilt(r, x), x) << what;
        }
    }
}

// The worked case again with 7 appended to a tree of 3 and 5 (15 7 = 105,
// the same range), and with 5 and 7, then 7 and 5, appended to a tree of 3
// alone (one Garner step for the pair, its second modulus the smaller in
// the last); besides the worked values, every value of the range.
TEST(SymmetricRebuild, WorkedCaseWithModuliAppendedByGarnerSteps) {
    const struct {
        std::vector<std::uint64_t> tree, added;
    } bases[] = {{{3, 5}, {7}}, {{3}, {5, 7}}, {{3}, {7, 5}}};
    for (const auto& base : bases) {
        const Rebuilder r = appended_to(rebuilder_for(base.tree), base.added);
        std::vector<std::uint64_t> moduli = base.tree;
        moduli.insert(moduli.end(), base.added.begin(), base.added.end());
        EXPECT_EQ(r.moduli, moduli);
        EXPECT_EQ(r.under_tree, base.tree.size());
        EXPECT_EQ(r.modulus_bits, 7u);
        for (const auto& c : worked_cases)
            EXPECT_EQ(rebuilt(r, c.value), c.expected) << "tree of " << base.tree.size() << ", value " << c.value;
        // Every value of the range comes back as itself.
        for (long x = -52; x <= 52; ++x)
            EXPECT_EQ(rebuilt(r, x), x) << "tree of " << base.tree.size() << ", value " << x;
    }
}

// Bases grown by Garner steps, (moduli under the tree, moduli appended):
// the ends of the symmetric range, one beyond them, negatives and random
// values come back as from a tree over all the moduli (the second route),
// and as the integers themselves inside the range.
TEST(SymmetricRebuild, EndsOfTheRangeOnBasesGrownByGarnerSteps) {
    const struct {
        std::size_t tree, added;
    } shapes[] = {{1, 1}, {1, 7}, {8, 1}, {8, 8}, {8, 24}, {40, 3}, {40, 40}, {100, 8}};
    gmp_randclass source(gmp_randinit_default);
    source.seed(12);
    for (const auto& shape : shapes) {
        const std::vector<std::uint64_t> moduli = first_moduli(shape.tree + shape.added);
        const std::vector<std::uint64_t> tree(moduli.begin(), moduli.begin() + static_cast<long>(shape.tree));
        const std::vector<std::uint64_t> added(moduli.begin() + static_cast<long>(shape.tree), moduli.end());
        const Rebuilder r = appended_to(rebuilder_for(tree), added);
        const Rebuilder whole = rebuilder_for(moduli);
        const mpz_class M = product_of(moduli);
        const std::string what = std::to_string(shape.tree) + " under the tree, " +
                                 std::to_string(shape.added) + " appended";
        EXPECT_EQ(r.moduli, moduli) << what;
        EXPECT_EQ(r.modulus_bits, mpz_sizeinbase(M.get_mpz_t(), 2)) << what;
        const mpz_class top = (M - 1) / 2;
        expect_ends_of_range(r, top, what);
        EXPECT_EQ(rebuilt(r, mpz_class(0)), 0) << what;
        // Just inside and outside the tree's own range, where its symmetric
        // result changes sign.
        const mpz_class tree_top = (product_of(tree) - 1) / 2;
        for (const mpz_class& x : {tree_top, mpz_class(tree_top + 1), mpz_class(-tree_top), mpz_class(-tree_top - 1)})
            EXPECT_EQ(rebuilt(r, x), x) << what;
        for (int i = 0; i < 20; ++i) {
            const mpz_class x = source.get_z_range(M) - top;
            EXPECT_EQ(rebuilt(r, x), x) << what;
            const mpz_class y = source.get_z_range(4 * M) - 2 * M;
            EXPECT_EQ(rebuilt(r, y), rebuilt(whole, y)) << what;
        }
    }
}

// When the moduli grow as the route grows them, the tree is kept while the
// appended ones stay within the fraction, precomputed again beyond it or
// when a modulus under it changes; the rebuilt values agree with a tree over
// all of them either way.
TEST(SymmetricRebuild, GrowingKeepsTheTreeUntilTooManyAreAppendedOrOneUnderItChanges) {
    const std::vector<std::uint64_t> moduli = first_moduli(40);
    const auto first = [&](std::size_t n) {
        return std::vector<std::uint64_t>(moduli.begin(), moduli.begin() + static_cast<long>(n));
    };
    Rebuilder r = rebuilder_for(first(16));
    const std::size_t most = 16 * appended_per_tree_moduli_numerator / appended_per_tree_moduli_denominator;
    r = rebuilder_grown_to(std::move(r), first(16 + most / 2));
    EXPECT_EQ(r.under_tree, 16u);
    r = rebuilder_grown_to(std::move(r), first(16 + most));
    EXPECT_EQ(r.under_tree, 16u);
    EXPECT_EQ(r.moduli, first(16 + most));
    const mpz_class x = -(product_of(first(16 + most)) / 3);
    EXPECT_EQ(rebuilt(r, x), x);
    r = rebuilder_grown_to(std::move(r), first(16 + most + 1));
    EXPECT_EQ(r.under_tree, 16 + most + 1);
    EXPECT_TRUE(r.appended.empty());
    std::vector<std::uint64_t> changed = first(20);
    changed[3] = moduli[39];
    Rebuilder s = rebuilder_grown_to(rebuilder_for(first(16)), changed);
    EXPECT_EQ(s.under_tree, 20u);
    EXPECT_EQ(s.moduli, changed);
    const mpz_class y = product_of(changed) / 2;
    EXPECT_EQ(rebuilt(s, y), y);
    EXPECT_EQ(rebuilt(s, -y), -y);
}

std::array<mpz_class, 7> undivided(std::array<mpz_class, 7> N) {
    N[2] *= 6;
    N[3] *= 6;
    return N;
}

std::size_t widest_numerator(const std::array<mpz_class, 7>& N) {
    std::size_t bits = 0;
    for (const mpz_class& x : N)
        bits = std::max(bits, mpz_sizeinbase(x.get_mpz_t(), 2));
    return bits;
}

std::size_t bound_of(const Weights& W, const mpz_class& rho, const mpz_class& chain_bound) {
    return numerator_bits(W, rho, chain_bound);
}

// The replay loop: every true numerator of every septet below 2^bound (the
// row sums' and the one the route used, the smaller of it and the
// exterior-product bound), and the moduli of the rebuild (all groups but
// the spare last) multiply to at least 2^(used+1) > 2 2^used, the margin
// the symmetric rebuild needs; without their last group they would not
// (bounds only grow, and groups join only when needed), so the route
// asked for no more than the bound it used.
TEST(RowSumBound, HoldsOnTheChainsWindowsAndTheRebuildHasItsMargin) {
    const std::uint32_t limit = 500;
    for (std::uint32_t alphabet : {1u, 4u, 17u, 40u, 75u}) {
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
                const std::string at = "alphabet " + std::to_string(alphabet) + ", septet " + std::to_string(k);
                const auto& W = route.weights;
                const std::size_t bound = bound_of(W, route.rho, route.chain_bound);
                const std::size_t route_bound = proven_numerator_bits(route);
                const auto exact = septet_numerators(R, W.w, W.Bw, W.B2w, W.B2ones);
                EXPECT_LE(widest_numerator(undivided(exact)), bound) << at;
                EXPECT_LE(widest_numerator(undivided(exact)), route_bound) << at;
                EXPECT_LT(route_bound, bound) << at; // measured: the exterior bound is the smaller here
                ASSERT_EQ(rebuilt_numerators(route), exact) << at;
                std::vector<std::uint64_t> used;
                for (std::size_t g = 0; g + 1 < route.chain.groups.size(); ++g)
                    for (std::size_t l = 0; l < lane_count; ++l)
                        used.push_back(route.chain.groups[g].lanes.modulus[l]);
                EXPECT_EQ(route.rebuilder.moduli, used) << at;
                EXPECT_GE(product_of(route.rebuilder.moduli), mpz_class(1) << (route_bound + 1)) << at;
                if (used.size() > lane_count) {
                    const std::vector<std::uint64_t> fewer(used.begin(), used.end() - lane_count);
                    EXPECT_LT(moduli_bits(fewer), route_bound + 2) << at;
                }
            }
            std::rotate(R.begin(), R.begin() + 1, R.end());
            shift_lane_chain(route);
        }
    }
}

// Windows whose slots differ by hundreds of bits, in several orders, and
// weights of unequal widths: with chain_bound and rho such that
// |R_j| <= chain_bound rho^j (the bound's premise), every true numerator
// stays below it.
TEST(RowSumBound, HoldsOnWindowsOfVeryUnequalWidths) {
    const std::array<unsigned long, 5> width_orders[] = {
        {8, 8, 8, 200, 3000}, {3000, 200, 8, 8, 8}, {8, 3000, 8, 200, 8}, {8, 8, 3000, 3000, 8}};
    const unsigned long rho_bits[] = {1, 40, 700};
    unsigned seed = 70;
    for (const auto& widths : width_orders)
        for (unsigned long rb : rho_bits)
            for (std::size_t L : {5u, 24u}) {
                std::mt19937_64 rng(++seed);
                gmp_randclass source(gmp_randinit_default);
                source.seed(seed);
                Window R;
                for (std::size_t j = 0; j < 5; ++j) {
                    R[j] = wide_entries(source, rng, L, widths[j]);
                    R[j][rng() % L] = -((mpz_class(1) << widths[j]) - 1);
                }
                const mpz_class rho = (mpz_class(1) << rb) - 1;
                // The least chain_bound with |R_j| <= chain_bound rho^j.
                mpz_class chain_bound = 0, power = 1;
                for (std::size_t j = 0; j < 5; ++j) {
                    const mpz_class top = (mpz_class(1) << widths[j]) - 1;
                    mpz_class need;
                    mpz_cdiv_q(need.get_mpz_t(), top.get_mpz_t(), power.get_mpz_t());
                    chain_bound = std::max(chain_bound, need);
                    power *= rho;
                }
                const Weights W{wide_entries(source, rng, L, 12, true), wide_entries(source, rng, L, 300),
                                wide_entries(source, rng, L, 8), wide_entries(source, rng, L, 900)};
                const std::size_t bound = bound_of(W, rho, chain_bound);
                const auto N = undivided(septet_numerators(R, W.w, W.Bw, W.B2w, W.B2ones));
                for (std::size_t i = 0; i < 7; ++i)
                    EXPECT_LE(mpz_sizeinbase(N[i].get_mpz_t(), 2), bound) << "seed " << seed << ", offset " << i;
            }
}

// A window growing as the chain grows, each R_j at the full width
// chain_bound rho^j allows (200 bits a slot), and narrow weights: the pair
// sums make the largest term of the bound here, and hold. (That term takes
// the widest inner product with the two widest slots; the determinant pairs
// distinct slots, so the true sums stay about two slot steps below it.)
TEST(RowSumBound, HoldsOnAWindowAsWideAsTheChainMayGrow) {
    for (unsigned seed : {81u, 82u, 83u}) {
        std::mt19937_64 rng(seed);
        gmp_randclass source(gmp_randinit_default);
        source.seed(seed);
        const std::size_t L = 24;
        const mpz_class rho = mpz_class(1) << 200, chain_bound = 255;
        Window R;
        for (std::size_t j = 0; j < 5; ++j) {
            const mpz_class top = chain_bound * (mpz_class(1) << (200 * j));
            R[j] = wide_entries(source, rng, L, 8 + 200 * j);
            for (mpz_class& x : R[j])
                x = x % (top + 1);
            R[j][rng() % L] = -top;
        }
        const Weights W{wide_entries(source, rng, L, 12, true), wide_entries(source, rng, L, 8),
                        wide_entries(source, rng, L, 8), wide_entries(source, rng, L, 8)};
        const std::size_t bound = bound_of(W, rho, chain_bound);
        const auto N = undivided(septet_numerators(R, W.w, W.Bw, W.B2w, W.B2ones));
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_LE(mpz_sizeinbase(N[i].get_mpz_t(), 2), bound) << "seed " << seed << ", offset " << i;
    }
}

// Rows of the Sylvester Hadamard matrix of order 64 without its first
// column: 63 entries +-magnitude; rows 0, 1, 2 have the Gram matrix
// 64 I - J (times the magnitudes).
Vector hadamard_row(int row, const mpz_class& magnitude) {
    Vector v;
    for (int c = 1; c < 64; ++c)
        v.push_back(__builtin_popcount(static_cast<unsigned>(row & c)) % 2 ? -magnitude : magnitude);
    return v;
}

// With rho = 1 and chain_bound A = 2^700 - 1 every R_j may be as wide as A.
// Upper rows R3, R2, R1 and mixed rows w, Bw, B2ones are the Hadamard rows at
// full widths A, C = 2^20 - 1 (w, positive), B = 2^300 - 1: cb(upper, mixed)
// = 64^2 61 A^3 C B^2, 3.07 bits under the bound's 2^3 L^3 A^3 2^(20 + 600)
// with L < 2^6 (|det| <= 6 L^3 rounded to 2^3 L^3; no matrix of such inner
// products passes L^3). B2w has width 1, so that this is the bound's largest
// term. A bound lowered by four bits or more fails; one raised above the
// derivation's does too.
TEST(RowSumBound, ComesWithinThreeBitsOfANumeratorBuiltToReachIt) {
    const mpz_class A = (mpz_class(1) << 700) - 1, B = (mpz_class(1) << 300) - 1,
                    C = (mpz_class(1) << 20) - 1;
    const Window R{hadamard_row(3, A), hadamard_row(2, A), hadamard_row(1, A), hadamard_row(0, A),
                   hadamard_row(5, A)};
    const Weights W{hadamard_row(0, C), hadamard_row(1, B), hadamard_row(4, 1), hadamard_row(2, B)};
    const std::size_t bound = bound_of(W, 1, A);
    const auto N = undivided(septet_numerators(R, W.w, W.Bw, W.B2w, W.B2ones));
    EXPECT_EQ(abs(N[6]), 64 * 64 * 61 * A * A * A * C * B * B);
    EXPECT_LE(widest_numerator(N), bound);
    EXPECT_GE(mpz_sizeinbase(N[6].get_mpz_t(), 2) + 3, bound);
}

// A modulus that divides a pivot has no inverse: the family passes it over
// wherever the pivot stands, the last one included.
TEST(PivotModuli, AModulusDividingAnyPivotIsPassedOver) {
    const std::uint64_t m0 = first_moduli(1)[0];
    for (std::size_t at : {0u, 3u, 6u}) {
        Vector pivots(7, 1);
        pivots[at] = mpz_class(static_cast<unsigned long>(m0)) * 12345;
        ModChain chain;
        EXPECT_NE(next_modulus(chain, pivots), m0) << "pivot " << at;
    }
}

} // namespace

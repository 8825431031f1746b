// Why the rebuilt numerators are the exact ones: the symmetric
// reconstruction at and beyond both ends of its range, the proven bound
// against true numerators (on the chain's windows, on windows of very
// unequal widths, and on a window built to come within three bits of it),
// the reconstruction's primes never fewer than the bound and its margin ask,
// and a prime that divides the content of the window's last stage.
#include "stagetally/residue/bound.hpp"
#include "stagetally/residue/copies.hpp"
#include "stagetally/residue/route.hpp"
#include "stagetally/septet.hpp"

#include "reference/alphabets.hpp"
#include "residue_fixtures.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace stagetally;
using namespace stagetally_test;

namespace {

std::vector<mp_limb_t> family_primes(std::size_t count) {
    PrimeFamily family;
    std::vector<mp_limb_t> primes;
    for (std::size_t i = 0; i < count; ++i)
        primes.push_back(next_prime(family));
    return primes;
}

mpz_class product_of(const std::vector<mp_limb_t>& primes) {
    mpz_class M = 1;
    for (mp_limb_t p : primes)
        M *= static_cast<unsigned long>(p);
    return M;
}

mpz_class rebuilt(const CrtBasis& basis, const mpz_class& x) {
    std::vector<mp_limb_t> residues;
    for (mp_limb_t p : basis.primes)
        residues.push_back(mpz_fdiv_ui(x.get_mpz_t(), p));
    return symmetric_crt(basis, residues.data());
}

// The worked case M = 3 5 7 = 105: the symmetric range is -52 .. 52; 53 has
// the residues of -52 and -53 those of 52 (53 - 105 = -52, -53 + 105 = 52).
TEST(SymmetricReconstruction, WorkedCaseOfThreeSmallPrimes) {
    const CrtBasis basis = crt_basis({3, 5, 7});
    EXPECT_EQ(basis.bits, 7u); // 105 < 128
    const struct {
        long value, expected;
    } cases[] = {{0, 0}, {1, 1}, {-1, -1}, {52, 52}, {-52, -52}, {53, -52}, {-53, 52}, {-30, -30}, {104, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(rebuilt(basis, c.value), c.expected) << "value " << c.value;
}

// A basis of count family primes, the last `appended` of them added to the
// tree of the others by Garner steps in two batches (as groups join).
CrtBasis basis_of(std::size_t count, std::size_t appended) {
    std::vector<mp_limb_t> primes = family_primes(count);
    const auto tree_end = primes.end() - static_cast<std::ptrdiff_t>(appended);
    const auto middle = tree_end + static_cast<std::ptrdiff_t>(appended / 2);
    CrtBasis basis = crt_basis(std::vector<mp_limb_t>(primes.begin(), tree_end));
    basis = extended_crt_basis(std::move(basis), std::vector<mp_limb_t>(tree_end, middle));
    return extended_crt_basis(std::move(basis), std::vector<mp_limb_t>(middle, primes.end()));
}

// The same on bases of the family's primes (M odd), built whole and grown by
// Garner steps: both ends +-(M-1)/2 come back as themselves, one step beyond
// wraps to the other end, and values of both signs and every size below M/2
// come back as themselves.
TEST(SymmetricReconstruction, EndsOfTheRangeAndNegativesOnFamilyPrimes) {
    gmp_randclass source(gmp_randinit_default);
    source.seed(7);
    const struct {
        std::size_t count, appended;
    } bases[] = {{1, 0}, {8, 0}, {40, 0}, {2, 1}, {16, 8}, {40, 16}, {64, 3}};
    for (const auto& b : bases) {
        const CrtBasis basis = basis_of(b.count, b.appended);
        const mpz_class M = product_of(family_primes(b.count));
        ASSERT_EQ(basis.primes, family_primes(b.count));
        EXPECT_EQ(basis.bits, mpz_sizeinbase(M.get_mpz_t(), 2)) << b.count << " primes";
        const mpz_class top = (M - 1) / 2;
        const std::string what =
            std::to_string(b.count) + " primes, " + std::to_string(b.appended) + " appended";
        EXPECT_EQ(rebuilt(basis, top), top) << what;
        EXPECT_EQ(rebuilt(basis, -top), -top) << what;
        EXPECT_EQ(rebuilt(basis, top + 1), -top) << what;
        EXPECT_EQ(rebuilt(basis, -top - 1), top) << what;
        EXPECT_EQ(rebuilt(basis, mpz_class(-1)), -1) << what;
        EXPECT_EQ(rebuilt(basis, mpz_class(0)), 0) << what;
        for (int i = 0; i < 20; ++i) {
            const mpz_class x = mpz_class(source.get_z_range(top)) + 1;
            EXPECT_EQ(rebuilt(basis, -x), -x) << what;
            EXPECT_EQ(rebuilt(basis, x), x) << what;
        }
    }
}

std::size_t widest_numerator(const std::array<mpz_class, 7>& N) {
    std::size_t bits = 0;
    for (const mpz_class& x : N)
        bits = std::max(bits, mpz_sizeinbase(x.get_mpz_t(), 2));
    return bits;
}

// The driver's loop: on every septet of the chain evaluated, every true
// numerator lies below 2^bound for the entry-wise bound and for the bound
// the route used (the smaller of it and the exterior one, from the tracked
// norms), and the primes the rebuild uses (all groups but the spare last
// one) multiply to at least 2^(bound+2) > 2 2^bound, the margin the
// symmetric rebuild needs.
TEST(NumeratorBound, HoldsOnTheChainsWindowsAndTheRebuildHasItsMargin) {
    const std::uint32_t limit = 500;
    for (std::uint32_t alphabet : {1u, 4u, 17u, 40u, 75u}) {
        const std::uint64_t q = std::uint64_t{alphabet} + 3;
        const std::uint32_t first = reference::effective_start(21, alphabet);
        const FixedImages fixed = images_of(q);
        std::array<Stage, 5> S;
        S[0] = Stage{ramp(q - 1), 1, {}};
        for (int j = 1; j < 4; ++j)
            S[j] = advance(S[j - 1], q);
        ResidueState state;
        for (std::uint32_t n0 = 21; n0 <= limit; n0 += 7) {
            advance_into(S[3], q, S[4]);
            track_window_norms(state, S, fixed);
            if (!state.window.groups.empty())
                advance_window(state.window, S, fixed, q);
            if (first <= n0 + 6) {
                const std::string at = "alphabet " + std::to_string(alphabet) + ", n0 " + std::to_string(n0);
                const auto exact = septet_numerators(S, fixed);
                EXPECT_LE(widest_numerator(undivided(exact)), numerator_bound_bits(S, fixed)) << at;
                ASSERT_EQ(septet_numerators_by_residues(state, S, fixed), exact) << at;
                const std::size_t bound = state.bound_bits;
                EXPECT_LE(widest_numerator(undivided(exact)), bound) << at;
                std::vector<mp_limb_t> used;
                for (std::size_t g = 0; g + 1 < state.window.groups.size(); ++g)
                    for (std::size_t l = 0; l < residue_lanes; ++l)
                        used.push_back(state.window.groups[g].ring.prime[l]);
                EXPECT_EQ(state.basis.primes, used) << at;
                EXPECT_GE(product_of(state.basis.primes), mpz_class(1) << (bound + 2)) << at;
            }
            std::rotate(S.begin(), S.begin() + 1, S.end());
            rotate_window(state.window);
        }
    }
}

// A window of given entry widths and content widths, the raw vectors
// content times primitive (the bound reads nothing else of a chain).
std::array<Stage, 5> window_of_widths(gmp_randclass& source, std::mt19937_64& rng, std::size_t L,
                                      const std::array<unsigned long, 5>& widths,
                                      const std::array<unsigned long, 5>& content_bits) {
    std::array<Stage, 5> S;
    mpz_class scale = 1;
    for (int j = 0; j < 5; ++j) {
        S[j].primitive = wide_entries(source, rng, L, widths[static_cast<std::size_t>(j)]);
        // The widest entry at its full width, so that the width is reached.
        S[j].primitive[rng() % L] = (mpz_class(1) << widths[static_cast<std::size_t>(j)]) - 1;
        const mpz_class content =
            j == 0 ? mpz_class(1) : mpz_class(source.get_z_bits(content_bits[static_cast<std::size_t>(j)])) + 1;
        scale *= content;
        S[j].scale = scale;
        S[j].raw.resize(L);
        for (std::size_t i = 0; i < L; ++i)
            S[j].raw[i] = content * S[j].primitive[i];
    }
    return S;
}

// Windows whose slots differ by hundreds of bits (the bound takes each
// slot's own width, and the two widest raw vectors for the pair sums):
// every true numerator stays below it, in every order of the widths.
TEST(NumeratorBound, HoldsOnWindowsOfVeryUnequalWidths) {
    const std::array<unsigned long, 5> width_orders[] = {
        {8, 8, 8, 200, 3000}, {3000, 200, 8, 8, 8}, {8, 3000, 8, 200, 8}, {200, 8, 3000, 8, 8}, {8, 8, 3000, 3000, 8}};
    const std::array<unsigned long, 5> content_orders[] = {{0, 1, 1, 1, 1}, {0, 1, 90, 1, 400}, {0, 300, 2, 50, 1}};
    unsigned seed = 60;
    for (const auto& widths : width_orders)
        for (const auto& contents : content_orders)
            for (std::size_t L : {5u, 24u}) {
                std::mt19937_64 rng(++seed);
                gmp_randclass source(gmp_randinit_default);
                source.seed(seed);
                const auto S = window_of_widths(source, rng, L, widths, contents);
                const FixedImages fixed{wide_entries(source, rng, L, 12, true), wide_entries(source, rng, L, 40),
                                        wide_entries(source, rng, L, 60), wide_entries(source, rng, L, 60)};
                const std::size_t bound = numerator_bound_bits(S, fixed);
                const auto N = undivided(septet_numerators(S, fixed));
                for (int i = 0; i < 7; ++i)
                    EXPECT_LE(mpz_sizeinbase(N[static_cast<std::size_t>(i)].get_mpz_t(), 2), bound)
                        << "seed " << seed << ", offset " << i;
            }
}

// Rows 0, 1, 2 of the Sylvester Hadamard matrix of order 64 without its
// first column: 63 entries of +-1, Gram matrix 64 I - J (each pair meets
// -1 where the dropped column gave +1).
Vector sylvester_row(int row, const mpz_class& magnitude) {
    Vector v;
    for (int c = 1; c < 64; ++c)
        v.push_back(__builtin_popcount(static_cast<unsigned>(row & c)) % 2 ? -magnitude : magnitude);
    return v;
}

// A window on which the contraction of the upper window with the mixed
// images comes within three bits of the bound. Upper rows and mixed rows
// are the Hadamard rows at full widths A = 2^700 - 1, and C = 2^20 - 1 for r,
// B = 2^300 - 1 for B r and B^2(ones): the contraction is
// det(64 I - J) A^3 C B^2 = 64^2 61 A^3 C B^2 against the bound's
// 2^3 L^3 2^(3 700 + 20 + 2 300) with L < 2^6: 3.07 bits apart, the least
// the derivation gives away (|det| <= 6 L^3 rounded up to 2^3 L^3, where no
// matrix of such inner products passes L^3). S0, S4 and B^2 r have width 1,
// so that this term is the largest of the bound. A bound lowered by four
// bits or more fails here; one raised above the derivation's does too.
TEST(NumeratorBound, ComesWithinThreeBitsOfANumeratorBuiltToReachIt) {
    const mpz_class A = (mpz_class(1) << 700) - 1, B = (mpz_class(1) << 300) - 1,
                    C = (mpz_class(1) << 20) - 1;
    std::array<Stage, 5> S;
    S[0].primitive = sylvester_row(3, 1);
    S[1].primitive = sylvester_row(2, A);
    S[2].primitive = sylvester_row(1, A);
    S[3].primitive = sylvester_row(0, A);
    S[4].primitive = sylvester_row(5, 1);
    for (Stage& s : S) {
        s.scale = 1;
        s.raw = s.primitive;
    }
    const FixedImages fixed{sylvester_row(0, C), sylvester_row(1, B), sylvester_row(4, 1), sylvester_row(2, B)};
    const std::size_t bound = numerator_bound_bits(S, fixed);
    const auto N = undivided(septet_numerators(S, fixed));
    EXPECT_EQ(abs(N[6]), 64 * 64 * 61 * A * A * A * C * B * B);
    EXPECT_LE(widest_numerator(N), bound);
    EXPECT_GE(mpz_sizeinbase(N[6].get_mpz_t(), 2) + 3, bound);
}

// The exterior bound followed along the chain from its first window, as
// the driver does, on every septet of alphabets 1 .. 60 up to limit 300:
// never below a true numerator, never below the bound of the window's own
// Gram determinants (the tracking only loses), and the growth of the
// window's norm by a transfer never above the bound's (the Gram
// determinants of consecutive upper windows, exactly).
TEST(ExteriorBound, HoldsOnEverySeptetOfTheChainsAndBoundsTheGrowth) {
    const std::uint32_t limit = 300;
    for (std::uint32_t alphabet = 1; alphabet <= 60; ++alphabet) {
        const std::uint64_t q = std::uint64_t{alphabet} + 3;
        const FixedImages fixed = images_of(q);
        const ImageNorms images = image_norms(fixed);
        std::array<Stage, 5> S;
        S[0] = Stage{ramp(q - 1), 1, {}};
        for (int j = 1; j < 4; ++j)
            S[j] = advance(S[j - 1], q);
        ResidueState state;
        mpz_class previous_gram;
        for (std::uint32_t n0 = 21; n0 <= limit; n0 += 7) {
            advance_into(S[3], q, S[4]);
            track_window_norms(state, S, fixed);
            const std::string at = "alphabet " + std::to_string(alphabet) + ", n0 " + std::to_string(n0);
            const std::size_t tracked = exterior_bound_bits(state.norms, images);
            const WindowNorms own = exact_window_norms(S);
            EXPECT_GE(tracked, exterior_bound_bits(own, images)) << at;
            EXPECT_LE(widest_numerator(undivided(septet_numerators(S, fixed))), tracked) << at;
            // ||wedge^3 B X||^2 <= (growth / 2^64)^2 ||wedge^3 X||^2, where
            // B X is the upper window times the contents of S3, S2, S1.
            const mpz_class gram = own.upper * own.upper; // >= the Gram determinant
            if (n0 > 21) {
                mpz_class contents = 1;
                for (int j = 1; j <= 3; ++j)
                    contents *= S[j].scale / S[j - 1].scale;
                const mpz_class grown = exact_window_norms(S).upper; // ceil of the true norm
                EXPECT_LE((grown - 1) * (grown - 1) * contents * contents << 128,
                          images.transfer_growth * images.transfer_growth * previous_gram)
                    << at;
            }
            previous_gram = gram;
            std::rotate(S.begin(), S.begin() + 1, S.end());
        }
    }
}

// det of the columns a, b, c of the rows x, y, z (the coordinate abc of
// x ^ y ^ z).
mpz_class minor3(const Vector& x, const Vector& y, const Vector& z, std::size_t a, std::size_t b,
                 std::size_t c) {
    return dot(Array3{x[a], x[b], x[c]}, cross(Array3{y[a], y[b], y[c]}, Array3{z[a], z[b], z[c]}));
}

// The tensors of the derivation written out coordinate by coordinate for
// small L, from the kernels' definitions and the transfer's own rows (B
// applied to unit vectors): on windows of the chain every numerator equals
// <wedge^3 X, Z> with X the window the derivation names (lower for the
// first two, upper for the rest), and every ||Z||^2 stays below the
// square of the bound image_norms gives it.
TEST(ExteriorBound, NumeratorsAreInnerProductsWithTensorsTheBoundsDominate) {
    for (std::uint64_t q : {6u, 9u, 12u}) {
        const std::size_t L = q - 1;
        const FixedImages fixed = images_of(q);
        const ImageNorms images = image_norms(fixed);
        std::vector<Vector> beta(L); // beta[s] = B e_s, a row of the symmetric B
        for (std::size_t s = 0; s < L; ++s) {
            Vector e(L, 0);
            e[s] = 1;
            beta[s] = apply_B(e, q);
        }
        const Vector& w = fixed.r;
        // Z[i][coordinate], coordinates a < b < c in lexicographic order.
        std::array<std::vector<mpz_class>, 7> Z;
        for (std::size_t a = 0; a < L; ++a)
            for (std::size_t b = a + 1; b < L; ++b)
                for (std::size_t c = b + 1; c < L; ++c) {
                    const mpz_class reversed = minor3(fixed.r, fixed.Br, fixed.B2r, a, b, c);
                    const mpz_class coefficient = w[c] * w[b] * w[b] * w[b] - w[c] * w[c] * w[c] * w[b];
                    mpz_class p1 = 0, p2 = 0;
                    for (std::size_t x = 0; x < L; ++x)
                        for (std::size_t y = x + 1; y < L; ++y) {
                            const mpz_class m = w[y] * minor3(w, beta[x], beta[y], a, b, c);
                            p1 += m;
                            p2 += static_cast<unsigned long>(y - x) * m;
                        }
                    Z[0].push_back(reversed);
                    Z[1].push_back(static_cast<unsigned long>(a + 1) * reversed);
                    Z[2].push_back(coefficient);
                    Z[3].push_back(static_cast<unsigned long>(b - a) * coefficient);
                    Z[4].push_back(p1);
                    Z[5].push_back(p2);
                    Z[6].push_back(minor3(fixed.r, fixed.Br, fixed.B2ones, a, b, c));
                }
        for (std::size_t i = 0; i < 7; ++i) {
            mpz_class squared = 0;
            for (const mpz_class& z : Z[i])
                squared += z * z;
            EXPECT_LE(squared, images.tensor[i] * images.tensor[i]) << "q " << q << ", offset " << i;
        }
        std::array<Stage, 5> S;
        S[0] = Stage{ramp(L), 1, {}};
        for (int j = 1; j < 4; ++j)
            S[j] = advance(S[j - 1], q);
        for (int septet = 0; septet < 6; ++septet) {
            advance_into(S[3], q, S[4]);
            const auto N = undivided(septet_numerators(S, fixed));
            for (std::size_t i = 0; i < 7; ++i) {
                const int top = i <= 1 ? 2 : 3; // lower S2, S1, S0; upper S3, S2, S1
                mpz_class inner = 0;
                std::size_t k = 0;
                for (std::size_t a = 0; a < L; ++a)
                    for (std::size_t b = a + 1; b < L; ++b)
                        for (std::size_t c = b + 1; c < L; ++c)
                            inner += Z[i][k++] * minor3(S[top].primitive, S[top - 1].primitive,
                                                        S[top - 2].primitive, a, b, c);
                EXPECT_EQ(abs(inner), abs(N[i])) << "q " << q << ", septet " << septet << ", offset " << i;
            }
            std::rotate(S.begin(), S.begin() + 1, S.end());
        }
    }
}

// The triple sums' tensors on larger windows, where the bound's factor for
// the second sum matters: Z_abc = w_c w_b^3 - w_c^3 w_b (times b - a) depends
// on b and c only, so ||Z||^2 = sum over b < c of Z^2 times the number of
// a < b (the sum of (b - a)^2 over them): exact in O(L^2).
TEST(ExteriorBound, TripleTensorBoundsHoldOnLargeWindows) {
    for (std::uint64_t q : {60u, 200u, 500u}) {
        const std::size_t L = q - 1;
        const FixedImages fixed = images_of(q);
        const ImageNorms images = image_norms(fixed);
        const Vector& w = fixed.r;
        mpz_class first = 0, second = 0;
        for (std::size_t c = 0; c < L; ++c)
            for (std::size_t b = 0; b < c; ++b) {
                const mpz_class z = w[c] * w[b] * w[b] * w[b] - w[c] * w[c] * w[c] * w[b];
                const unsigned long n = static_cast<unsigned long>(b);
                first += z * z * n;
                second += z * z * (n * (n + 1) * (2 * n + 1) / 6);
            }
        EXPECT_LE(first, images.tensor[2] * images.tensor[2]) << "q " << q;
        EXPECT_LE(second, images.tensor[3] * images.tensor[3]) << "q " << q;
    }
}

// The bound of a transfer's growth against the chain itself: after many
// septets the window lines up with B's top three eigenvectors, and its
// norm grows by nearly lambda_1 lambda_2 lambda_3 a step; the bound may
// exceed that by the rounding of its sine and pi only (well under 1 %),
// so a growth taken from other eigenvalues or a factor off fails here.
TEST(ExteriorBound, TransferGrowthIsReachedByTheChain) {
    for (std::uint64_t alphabet : {1u, 3u, 8u}) {
        const std::uint64_t q = alphabet + 3;
        const ImageNorms images = image_norms(images_of(q));
        std::array<Stage, 5> S;
        S[0] = Stage{ramp(q - 1), 1, {}};
        for (int j = 1; j < 4; ++j)
            S[j] = advance(S[j - 1], q);
        mpz_class before, after;
        for (int k = 0; k < 60; ++k) {
            advance_into(S[3], q, S[4]);
            std::rotate(S.begin(), S.begin() + 1, S.end());
        }
        // Gram determinants of (S2, S1, S0) and of B applied to it, the raw
        // vectors (S3.raw = B S2 and so on).
        const auto gram = [](const Vector& a, const Vector& b, const Vector& c) {
            const Array3 rows[3] = {{dot(a, a), dot(a, b), dot(a, c)},
                                    {dot(b, a), dot(b, b), dot(b, c)},
                                    {dot(c, a), dot(c, b), dot(c, c)}};
            return dot(rows[0], cross(rows[1], rows[2]));
        };
        before = gram(S[2].primitive, S[1].primitive, S[0].primitive);
        after = gram(S[3].raw, S[2].raw, S[1].raw);
        // (growth / 2^64)^2 before >= after >= (0.99 growth / 2^64)^2 before
        const mpz_class g2 = images.transfer_growth * images.transfer_growth;
        EXPECT_GE(g2 * before, after << 128) << "alphabet " << alphabet;
        EXPECT_LE(g2 * before * 99 * 99, (after << 128) * 100 * 100) << "alphabet " << alphabet;
    }
}

// Rows supported on the last three of L positions, whose wedge is that of
// the images: the weighted minimum of the window with itself is
// (L - 2) ||wedge^3 Y||^2 (a single triple, smallest position L - 3), and
// the contraction ||wedge^3 Y||^2; the bound is L ||wedge^3 Y||^2 rounded
// up, so it may exceed the numerator by log2(L / (L - 2)) and the rounding
// of the two norms: by at most two bits here. A bound lowered by three bits
// fails, as does one raised above the derivation's.
TEST(ExteriorBound, ComesWithinTwoBitsOfAWindowBuiltToReachIt) {
    const std::size_t L = 40;
    const auto tail = [L](long a, long b, long c, const mpz_class& scale) {
        Vector v(L, 0);
        v[L - 3] = a * scale;
        v[L - 2] = b * scale;
        v[L - 1] = c * scale;
        return v;
    };
    const mpz_class big = (mpz_class(1) << 300) - 1;
    FixedImages fixed;
    fixed.r = tail(3, -1, 2, big);
    fixed.Br = tail(-5, 4, 1, big * big);
    fixed.B2r = tail(2, 7, -3, 1);
    fixed.B2ones = tail(1, 1, 9, big);
    std::array<Stage, 5> S;
    S[2].primitive = fixed.r;
    S[1].primitive = fixed.Br;
    S[0].primitive = fixed.B2r;
    S[3].primitive = Vector(L, 0);
    S[4].primitive = Vector(L, 0);
    const ImageNorms images = image_norms(fixed);
    WindowNorms norms = exact_window_norms(S);
    norms.upper = 0; // only the lower window's numerators count
    const std::size_t bound = exterior_bound_bits(norms, images);
    const VectorTriple X{S[2].primitive, S[1].primitive, S[0].primitive};
    const VectorTriple Y{fixed.r, fixed.Br, fixed.B2r};
    const mpz_class wmin = weighted_min(X, Y), c = contraction(X, Y);
    EXPECT_EQ(wmin, static_cast<unsigned long>(L - 2) * c);
    EXPECT_LE(mpz_sizeinbase(wmin.get_mpz_t(), 2), bound);
    EXPECT_GE(mpz_sizeinbase(wmin.get_mpz_t(), 2) + 2, bound);
}

// The second difference with zero ends: B(L x) = q x, the transfer's
// inverse up to the factor q.
Vector second_difference(const Vector& x) {
    Vector y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        y[i] = 2 * x[i];
        if (i > 0)
            y[i] -= x[i - 1];
        if (i + 1 < x.size())
            y[i] -= x[i + 1];
    }
    return y;
}

// Stages T0..T5 of a chain whose T4 is P times a ramp: T3 .. T0 are second
// differences of it (contents q), all multiples of P, and T5 = advance(T4)
// has the content P gcd(B ramp): the prime P divides the content of T5 and
// of no earlier stage.
std::array<Stage, 6> chain_with_late_content(std::uint64_t q, std::uint64_t P) {
    std::array<Stage, 6> T;
    T[4].primitive = ramp(q - 1);
    for (mpz_class& x : T[4].primitive)
        x *= static_cast<unsigned long>(P);
    for (int j = 3; j >= 0; --j)
        T[j].primitive = second_difference(T[j + 1].primitive);
    T[0].scale = 1;
    for (int j = 1; j < 5; ++j) {
        T[j].scale = T[j - 1].scale * static_cast<unsigned long>(q);
        T[j].raw = apply_B(T[j - 1].primitive, q);
    }
    T[5] = advance(T[4], q);
    return T;
}

// A new group at a window whose LAST stage's content is a multiple of one of
// the primes it would take: that prime is passed over, every lane's residues
// are the exact window's, and the rebuilt numerators the exact ones.
TEST(ContentPrimes, APrimeDividingTheLastStagesContentIsSkippedByANewGroup) {
    const std::uint64_t q = 11;
    const std::uint64_t P = family_primes(3)[2]; // the third prime a group takes
    const auto T = chain_with_late_content(q, P);
    const std::array<Stage, 5> S{T[1], T[2], T[3], T[4], T[5]};
    mpz_class last_content;
    mpz_divexact(last_content.get_mpz_t(), S[4].scale.get_mpz_t(), S[3].scale.get_mpz_t());
    ASSERT_TRUE(mpz_divisible_ui_p(last_content.get_mpz_t(), static_cast<unsigned long>(P)));
    for (int j = 1; j < 4; ++j)
        ASSERT_EQ(S[j].scale / S[j - 1].scale, q) << "content " << j;

    const FixedImages fixed = images_of(q);
    ResidueState state;
    ASSERT_EQ(septet_numerators_by_residues(state, S, fixed), septet_numerators(S, fixed));
    const ResidueGroup& group = state.window.groups[0];
    for (std::size_t l = 0; l < residue_lanes; ++l) {
        EXPECT_NE(group.ring.prime[l], P) << "lane " << l;
        for (int j = 0; j < 5; ++j)
            for (std::size_t i = 0; i < q - 1; ++i)
                ASSERT_EQ(group.ring.plain(ResidueLanes::load(group.primitive[j][i]), l),
                          mpz_fdiv_ui(S[j].primitive[i].get_mpz_t(), group.ring.prime[l]))
                    << "lane " << l << ", slot " << j << ", entry " << i;
    }
}

// The same chain entered one stage earlier: P is a lane of the first group
// (no content of T0..T4 has it), and when the window moves on to T5 that
// lane is replaced; the next septet still rebuilds the exact numerators.
TEST(ContentPrimes, ALanePrimeDividingTheNextLastStagesContentIsReplaced) {
    const std::uint64_t q = 11;
    const std::uint64_t P = family_primes(1)[0];
    const auto T = chain_with_late_content(q, P);
    const FixedImages fixed = images_of(q);
    std::array<Stage, 5> S{T[0], T[1], T[2], T[3], T[4]};
    ResidueState state;
    ASSERT_EQ(septet_numerators_by_residues(state, S, fixed), septet_numerators(S, fixed));
    ASSERT_EQ(state.window.groups[0].ring.prime[0], P);
    std::rotate(S.begin(), S.begin() + 1, S.end());
    rotate_window(state.window);
    S[4] = T[5];
    advance_window(state.window, S, fixed, q);
    EXPECT_NE(state.window.groups[0].ring.prime[0], P);
    EXPECT_EQ(septet_numerators_by_residues(state, S, fixed), septet_numerators(S, fixed));
}

} // namespace

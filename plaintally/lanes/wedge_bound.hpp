#pragma once
// A second proven bound on the septet numerators, through the exterior
// product of the window: every numerator is <wedge^3 X, Z> for the window X
// it reads and a tensor Z fixed by the alphabet, so |N| <= |wedge^3 X| |Z|,
// and |wedge^3 X| grows by at most the transfer's three largest eigenvalues
// a septet. Derivation in wedge_bound.cpp.
#include "plaintally/lanes/chain.hpp"

#include <array>
#include <cstdint>

namespace plaintally {

// Fraction bits of the fixed-point window norms and growth.
inline constexpr unsigned wedge_fraction_bits = 64;

// The largest span the tensor norms are computed for: their pair-sum terms
// cost L^2 word operations and their entries stay below 2^107 up to here.
// Above it the row-sum bound stands alone.
inline constexpr std::uint64_t wedge_largest_span = std::uint64_t{1} << 14;

// Which window numerator i reads: false for the lower (R2, R1, R0), true
// for the upper (R3, R2, R1).
inline constexpr std::array<bool, 7> reads_upper_window{false, false, true, true, true, true, true};

struct WedgeBound {
    bool available = false;
    std::array<mpz_class, 7> tensor_norm; // ceil |Z_i|
    mpz_class growth;                     // >= 2^64 lambda1 lambda2 lambda3
    mpz_class window;                     // >= 2^64 |wedge^3 (R2, R1, R0)| of the current septet
};

// det of the Gram matrix of a, b, c: |a ^ b ^ c|^2 (Cauchy-Binet).
mpz_class gram_determinant(const Vector& a, const Vector& b, const Vector& c);

// |Z_i|^2 exactly for the seven numerators as the route rebuilds them (the
// triple sums six times over), weights those of span q.
std::array<mpz_class, 7> tensor_norms_squared(const Weights& weights, std::uint64_t q);

// An integer >= 2^64 lambda1 lambda2 lambda3, lambda_m = q / (4 sin^2(m pi / 2q))
// the eigenvalues of the transfer of span q >= 4.
mpz_class three_eigenvalue_growth(std::uint64_t q);

// ceil(2^64 sqrt(squared)).
mpz_class fixed_point_root(const mpz_class& squared);

// ceil(norm growth / 2^64): a bound on |wedge^3 (B X)| from one on |wedge^3 X|.
mpz_class grown_norm(const mpz_class& norm, const mpz_class& growth);

// The bound of span q at septet 0: the window B^2(ramp), B(ramp), ramp
// exactly; not available above wedge_largest_span.
WedgeBound wedge_bound_for(const Weights& weights, std::uint64_t q);

// b with |numerator i| < 2^b for all seven, given lower >= 2^64 |wedge^3
// lower window| and upper >= 2^64 |wedge^3 upper window|.
std::size_t wedge_numerator_bits(const std::array<mpz_class, 7>& tensor_norm, const mpz_class& lower,
                                 const mpz_class& upper);

// The same for the route's current septet.
std::size_t wedge_numerator_bits(const WedgeBound& bound);

// Moves the bound on to the next septet.
void next_wedge_bound(WedgeBound& bound);

} // namespace plaintally

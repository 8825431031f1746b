#pragma once
// The numerators and denominators of the seven order counts of septet k
// (n0 = 21 + 7k .. n0 + 6) from the raw chain window
// R0..R4 = B^k(ramp) .. B^(k+4)(ramp).
#include "plaintally/sums.hpp"

#include <array>
#include <cstdint>

namespace plaintally {

using Window = std::array<Vector, 5>;

// The numerators of offsets 0..6 in exact integers, in the order the
// kernels are evaluated:
//   0: cb((R2, R1, R0), (w, Bw, B2w))
//   1: minimum_weighted((R2, R1, R0), (w, Bw, B2w))
//   2, 3: ordered_triple((R3, R2, R1), w)
//   4, 5: ordered_pair((R4, R3, R2), w, (R3.w, R2.w, R1.w))
//   6: cb((R3, R2, R1), (w, Bw, B2ones))
// w is the reversed ramp, Bw and B2w its first two transfers, B2ones the
// second transfer of the ones vector.
std::array<mpz_class, 7> septet_numerators(const Window& R, const Vector& w, const Vector& Bw,
                                           const Vector& B2w, const Vector& B2ones);

// With P = q^(2k+6): P, P, P/q, P/q, P q, P q, P q^2. The count of offset i
// is divide(numerator i, denominator i).
std::array<mpz_class, 7> septet_denominators(const mpz_class& P, std::uint64_t q);

} // namespace plaintally

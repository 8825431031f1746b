#pragma once
// A proven bound on the septet numerators, so that residues modulo primes
// whose product exceeds twice the bound determine them exactly.
#include "stagetally/residue/window.hpp"

#include <array>
#include <cstddef>

namespace stagetally {

// The largest bit length of the entries of v: every |v[i]| < 2^result.
std::size_t vector_bits(const Vector& v);

// b such that every numerator of the septet on window S (the seven values
// that the septet evaluation passes to its quotients, the triple sums taken
// undivided) is below 2^b in absolute value. Derivation beside the code.
std::size_t numerator_bound_bits(const std::array<Stage, 5>& S, const FixedImages& fixed);

} // namespace stagetally

namespace stagetally {

// Every septet numerator is an inner product <wedge^3 X, Z> of the exterior
// product of a window X of three primitive vectors (the lower S2, S1, S0 or
// the upper S3, S2, S1) with a tensor Z that only the alphabet fixes, so
// |N| <= ||wedge^3 X|| ||Z|| (Cauchy-Schwarz); ||wedge^3 X||^2 is the Gram
// determinant of the three vectors (Cauchy-Binet). Derivation beside the
// code.

// Upper bounds of ||Z|| for the seven numerators (in the order of the
// septet), and of the growth of ||wedge^3 X|| by one transfer, times 2^64.
struct ImageNorms {
    std::array<mpz_class, 7> tensor;
    mpz_class transfer_growth;
};

// From the fixed images of alphabet q - 3 (r and its images; q = r's length + 1).
ImageNorms image_norms(const FixedImages& fixed);

// Integer upper bounds of ||wedge^3 X|| for the lower and upper windows.
struct WindowNorms {
    mpz_class lower, upper;
};

// Both from the Gram determinants of the window S (a stretch of the chain).
WindowNorms exact_window_norms(const std::array<Stage, 5>& S);

// The next septet's bounds: its lower window is this one's upper; its upper
// window is B times this one's upper divided by the contents of S3, S2, S1
// of the next window (next, after the chain moved on).
WindowNorms next_window_norms(const WindowNorms& norms, const std::array<Stage, 5>& next,
                              const ImageNorms& images);

// b with every numerator of the window below 2^b in absolute value.
std::size_t exterior_bound_bits(const WindowNorms& norms, const ImageNorms& images);

} // namespace stagetally

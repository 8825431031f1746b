#pragma once
// Integers from their residues: FLINT's multi-modular reconstruction,
// precomputed once for a set of moduli, and moduli that join later appended
// to it by Garner steps, so that the precomputation is redone only rarely.
#include <flint/fmpz.h>
#include <gmpxx.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace plaintally {

// One step for up to two appended moduli (below 2^30 each, so that their
// product M is one word): x <- x + before ((r - x) before^-1 mod M), before
// the product of every modulus ahead of them and r the residue modulo M
// that their own two residues give. A pair costs the two passes over x
// (its remainder, the addition) that one modulus alone costs.
struct GarnerStep {
    mpz_class before;
    std::uint64_t modulus = 0;        // M = first second
    std::uint64_t first = 0, second = 1;
    std::uint64_t first_inverse = 0;  // first^-1 mod second (0 when second = 1)
    std::uint64_t before_inverse = 0; // before^-1 mod M
};

struct Rebuilder {
    std::vector<std::uint64_t> moduli; // those under the tree, then the appended ones
    std::size_t under_tree = 0;        // how many of moduli the tree was precomputed for
    std::shared_ptr<fmpz_multi_CRT_struct> program;
    mpz_class tree_product;
    std::vector<GarnerStep> appended; // for moduli[under_tree ..], two at a time
    mpz_class product;                // of all the moduli
    mpz_class half_product;           // floor(product / 2)
    std::size_t modulus_bits = 0;     // bit length of product
};

// The tree precomputed for all the moduli.
Rebuilder rebuilder_for(std::vector<std::uint64_t> moduli);

// r with the moduli added to its own (which must be distinct from them and
// coprime to them) by Garner steps, the tree kept.
Rebuilder appended_to(Rebuilder r, const std::vector<std::uint64_t>& added);

// A rebuilder for moduli, from r where that is cheap: when r's moduli begin
// moduli and the moduli beyond the tree stay within a fraction
// (appended_fraction) of those under it, the new ones are appended;
// otherwise (a modulus under r replaced, or too many appended) the tree is
// precomputed again for all of them. The result rebuilds the same integers
// either way.
Rebuilder rebuilder_grown_to(Rebuilder r, std::vector<std::uint64_t> moduli);

// Appended moduli beyond this fraction of those under the tree have the
// tree precomputed again: a Garner step costs about two passes over the
// value per modulus, the tree's reconstruction grows more slowly.
inline constexpr std::size_t appended_per_tree_moduli_numerator = 1;
inline constexpr std::size_t appended_per_tree_moduli_denominator = 2;

// The bit length of the product of the moduli.
std::size_t moduli_bits(const std::vector<std::uint64_t>& moduli);

// The x congruent to residues[i] modulo moduli[i] with -M/2 < x <= M/2, M the
// product of the moduli: the integer itself when it lies in that range.
mpz_class rebuild(const Rebuilder& r, const std::vector<std::uint64_t>& residues);

} // namespace plaintally

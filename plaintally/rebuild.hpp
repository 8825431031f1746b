#pragma once
// Integers from their residues: FLINT's multi-modular reconstruction,
// precomputed once for a set of moduli.
#include <flint/fmpz.h>
#include <gmpxx.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace plaintally {

struct Rebuilder {
    std::vector<std::uint64_t> moduli;
    std::shared_ptr<fmpz_multi_CRT_struct> program;
    std::size_t modulus_bits = 0; // bit length of the product of the moduli
};

Rebuilder rebuilder_for(std::vector<std::uint64_t> moduli);

// The bit length of the product of the moduli.
std::size_t moduli_bits(const std::vector<std::uint64_t>& moduli);

// The x congruent to residues[i] modulo moduli[i] with |x| <= M/2, M the
// product of the moduli: the integer itself when it lies in that range.
mpz_class rebuild(const Rebuilder& r, const std::vector<std::uint64_t>& residues);

} // namespace plaintally

#pragma once
// What the kernels ask of a number system: the integers (exact_ring.hpp) or
// residues modulo eight primes in one of their instruction-set forms
// (residue/lanes*.hpp). Vectors hold Stored entries, loaded into working
// Values; Words are small nonnegative factors such as positions, made once
// by word(); outputs are never among their own operands.
#include <concepts>
#include <cstdint>

namespace stagetally {

template <class Ring>
concept NumberSystem =
    requires(const Ring& ring, typename Ring::Value& out, const typename Ring::Value& a,
             const typename Ring::Word& k, const typename Ring::Stored& entry,
             typename Ring::Stored& slot, const typename Ring::Array3& x, std::uint64_t n) {
        Ring::load(entry);
        { ring.word(n) } -> std::convertible_to<typename Ring::Word>;
        ring.zero(out);
        ring.add(out, a);
        ring.mul(out, a, a);
        ring.addmul(out, a, a);
        ring.submul(out, a, a);
        ring.addmul_word(out, a, k);
        ring.submul_word(out, a, k);
        ring.mul_word(out, a, k);
        ring.word_times_minus(out, a, k, a); // k a - a
        ring.diff_of_products(out, a, a, a, a); // a a - a a
        ring.set_dot(out, x, x);
        ring.add_dot(out, x, x);
        ring.store(slot, a);
    };

} // namespace stagetally

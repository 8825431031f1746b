#pragma once
// What the kernels ask of an arithmetic: the types and operations that the
// kernel templates (kernels.hpp, sums.hpp, transfer.hpp, lanes/loops.hpp)
// are written over, and nothing else. Exact integers (exact_arithmetic.hpp)
// and the residue lanes (lanes/lanes.hpp and their AVX2 and AVX-512 forms)
// are checked against it where they are defined. A destination is never one
// of its own operands. An arithmetic may also offer inner_lazily(out, a, b),
// an inner product of two vectors reduced less often, which inner_into takes
// where it is there.
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>

namespace plaintally {

// What load gives for a stored entry: a reference where the value is
// stored as it is (exact integers), a value where it is widened (lanes).
template <class A> using Loaded = decltype(A::load(std::declval<const typename A::Stored&>()));

// Three entries of one position as the kernels hold them: references to
// the stored values, or loaded values.
template <class A>
using Column = std::conditional_t<std::is_reference_v<Loaded<A>>,
                                  std::array<std::reference_wrapper<const typename A::Value>, 3>,
                                  std::array<typename A::Value, 3>>;

template <class A>
concept Arithmetic =
    std::default_initializable<typename A::Value> && std::default_initializable<typename A::Word> &&
    std::same_as<typename A::Array3, std::array<typename A::Value, 3>> &&
    requires(const A& ar, typename A::Stored& stored, const typename A::Stored& entry,
             std::span<const typename A::Stored> entries, typename A::Value& out, const typename A::Value& a,
             const typename A::Value& b, const typename A::Word& k, const typename A::Array3& x,
             const Column<A>& column, const typename A::Pivot& pivot, std::uint64_t n) {
        // Stored vector entries and the values computed from them.
        { A::load(entry) } -> std::convertible_to<const typename A::Value&>;
        A::store(stored, a);
        { ar.word(n) } -> std::convertible_to<typename A::Word>;
        { A::is_zero(a) } -> std::convertible_to<bool>;
        // out = 0, out += a, out -= a, out = a b, out += a b, out -= a b.
        ar.zero(out);
        ar.add(out, a);
        ar.sub(out, a);
        ar.mul(out, a, b);
        ar.addmul(out, a, b);
        ar.submul(out, a, b);
        // The same with a word factor: out += a k, out -= a k, out = a k - b.
        ar.addmul_word(out, a, k);
        ar.submul_word(out, a, k);
        ar.scaled_minus(out, a, k, b);
        // out = a b - a b.
        ar.cross_term(out, a, b, a, b);
        // out += the inner product of two 3-arrays, or of a column and one.
        ar.add_inner3(out, x, x);
        ar.add_inner3(out, column, x);
        // out = sum_i entries[i] (n - i), for at most n + 1 entries.
        ar.countdown_sum(out, entries, n);
        // The adjugate pivots: checked where the arithmetic can, and out = a / pivot.
        A::check_pivot(pivot);
        ar.divide_by_pivot(out, a, pivot);
    };

} // namespace plaintally

/*
 * Turns residues modulo a set of coprime moduli back into one signed integer. A reconstructor
 * starts as a FLINT tree over its moduli; growing it either appends Garner steps for the new
 * moduli or builds a new tree over all of them. Rebuilding runs the tree on the leading residues
 * and then takes the steps in the order they were appended, since each relies on the product of
 * all moduli ahead of it. Residues must therefore come in the order of the reconstructor's own
 * modulus list.
 */
#include "plaintally/lanes/rebuild.hpp"

#include <flint/ulong_extras.h>

#include <algorithm>
#include <stdexcept>

namespace plaintally {

namespace {

// A vector of fmpz that clears itself.
struct FmpzArray {
    std::vector<fmpz> v;
    explicit FmpzArray(std::size_t n) : v(n) {
        for (fmpz& x : v)
            fmpz_init(&x);
    }
    ~FmpzArray() {
        for (fmpz& x : v)
            fmpz_clear(&x);
    }
    // A copy would hold the same fmpz handles and clear them a second time.
    FmpzArray(const FmpzArray&) = delete;
    FmpzArray& operator=(const FmpzArray&) = delete;
};

mpz_class product_of(const std::vector<std::uint64_t>& moduli) {
    mpz_class product = 1;
    for (std::uint64_t m : moduli)
        product *= static_cast<unsigned long>(m);
    return product;
}

} // namespace

Rebuilder rebuilder_for(std::vector<std::uint64_t> moduli) {
    Rebuilder r;
    r.moduli = std::move(moduli);
    r.under_tree = r.moduli.size();
    // Copies of a Rebuilder share this program; the deleter frees FLINT's contents before the
    // struct, also when the precomputation below throws.
    r.program = std::shared_ptr<fmpz_multi_CRT_struct>(new fmpz_multi_CRT_struct, [](fmpz_multi_CRT_struct* p) {
        fmpz_multi_CRT_clear(p);
        delete p;
    });
    fmpz_multi_CRT_init(r.program.get());
    FmpzArray m(r.moduli.size());
    for (std::size_t i = 0; i < r.moduli.size(); ++i)
        fmpz_set_ui(&m.v[i], r.moduli[i]);
    if (!fmpz_multi_CRT_precompute(r.program.get(), m.v.data(), static_cast<slong>(m.v.size())))
        throw std::runtime_error("residue moduli not coprime");
    r.tree_product = product_of(r.moduli);
    r.product = r.tree_product;
    r.half_product = r.product / 2;
    r.modulus_bits = mpz_sizeinbase(r.product.get_mpz_t(), 2);
    return r;
}

Rebuilder appended_to(Rebuilder r, const std::vector<std::uint64_t>& added) {
    for (std::size_t i = 0; i < added.size(); i += 2) {
        GarnerStep step;
        step.before = r.product;
        step.first = added[i];
        step.second = i + 1 < added.size() ? added[i + 1] : 1;
        // Two factors below 2^32 keep their product within 64 bits.
        if (step.first >= (std::uint64_t{1} << 32) || step.second >= (std::uint64_t{1} << 32))
            throw std::runtime_error("residue modulus beyond a half word");
        step.modulus = step.first * step.second;
        mpz_class inverse, modulus = static_cast<unsigned long>(step.modulus);
        // This inverse exists only if both new moduli are coprime to all earlier ones; their
        // coprimality to each other is checked separately below.
        if (!mpz_invert(inverse.get_mpz_t(), step.before.get_mpz_t(), modulus.get_mpz_t()))
            throw std::runtime_error("residue moduli not coprime");
        step.before_inverse = mpz_get_ui(inverse.get_mpz_t());
        if (step.second != 1) {
            const mpz_class first = static_cast<unsigned long>(step.first), second = static_cast<unsigned long>(step.second);
            if (!mpz_invert(inverse.get_mpz_t(), first.get_mpz_t(), second.get_mpz_t()))
                throw std::runtime_error("residue moduli not coprime");
            step.first_inverse = mpz_get_ui(inverse.get_mpz_t());
        }
        r.appended.push_back(std::move(step));
        r.moduli.push_back(added[i]);
        if (i + 1 < added.size())
            r.moduli.push_back(added[i + 1]);
        r.product *= static_cast<unsigned long>(r.appended.back().modulus);
    }
    r.half_product = r.product / 2;
    r.modulus_bits = mpz_sizeinbase(r.product.get_mpz_t(), 2);
    return r;
}

Rebuilder rebuilder_grown_to(Rebuilder r, std::vector<std::uint64_t> moduli) {
    if (moduli == r.moduli)
        return r;
    const bool kept = r.program && moduli.size() > r.moduli.size() &&
                      std::equal(r.moduli.begin(), r.moduli.end(), moduli.begin());
    // This wraps when the new list is shorter than the tree's, but then kept is false and the
    // value is not used. With 10 moduli under the tree, 5 beyond it are appended (5 * 2 <= 10),
    // while 6 cause a new tree.
    const std::size_t beyond = moduli.size() - r.under_tree;
    if (!kept || beyond * appended_per_tree_moduli_denominator >
                     r.under_tree * appended_per_tree_moduli_numerator)
        return rebuilder_for(std::move(moduli));
    const std::vector<std::uint64_t> added(moduli.begin() + static_cast<std::ptrdiff_t>(r.moduli.size()),
                                           moduli.end());
    return appended_to(std::move(r), added);
}

std::size_t moduli_bits(const std::vector<std::uint64_t>& moduli) {
    return mpz_sizeinbase(product_of(moduli).get_mpz_t(), 2);
}

mpz_class rebuild(const Rebuilder& r, const std::vector<std::uint64_t>& residues) {
    FmpzArray in(r.under_tree);
    for (std::size_t i = 0; i < r.under_tree; ++i)
        fmpz_set_ui(&in.v[i], residues[i]);
    fmpz_t out;
    fmpz_init(out);
    fmpz_multi_CRT_precomp(out, r.program.get(), in.v.data(), 1);
    mpz_class x;
    fmpz_get_mpz(x.get_mpz_t(), out);
    fmpz_clear(out);
    if (r.appended.empty())
        return x;
    // The tree gives -T/2 < x <= T/2; from 0 <= x < T the Garner steps keep
    // 0 <= x < (product so far), and the symmetric remainder modulo M is
    // taken once at the end.
    if (sgn(x) < 0)
        x += r.tree_product;
    std::size_t next = r.under_tree; // the residue of the step's first modulus
    // With tree moduli 3, 5 and the appended pair 7, 11, the value 100 leaves the tree as -5 and
    // is shifted to 10. Its residues 2 and 1 give lift 10 * 8 mod 11 = 3 and want 2 + 7 * 3 = 23;
    // the difference 13 times 36 (15^-1 mod 77) gives t = 6, and 10 + 15 * 6 = 100.
    for (const GarnerStep& step : r.appended) {
        const std::uint64_t M = step.modulus;
        // The residue modulo M of the pair: w1 + first ((w2 - w1) first^-1 mod second).
        std::uint64_t want = residues[next++] % step.first;
        if (step.second != 1) {
            const std::uint64_t w2 = residues[next++] % step.second;
            // w1 may exceed second, so it is reduced first to keep the difference within 0 ..
            // second - 1.
            const std::uint64_t w1 = want % step.second;
            const std::uint64_t lift = n_mulmod2(w2 >= w1 ? w2 - w1 : w2 + step.second - w1, step.first_inverse,
                                                 step.second);
            want += step.first * lift;
        }
        const std::uint64_t have = mpz_fdiv_ui(x.get_mpz_t(), static_cast<unsigned long>(M));
        const std::uint64_t difference = want >= have ? want - have : want + M - have;
        const std::uint64_t t = n_mulmod2(difference, step.before_inverse, M);
        // From x < before and t <= M - 1, the new x stays below before * M, the next step's
        // before.
        mpz_addmul_ui(x.get_mpz_t(), step.before.get_mpz_t(), static_cast<unsigned long>(t));
    }
    // With product 1155 the half is 577: 577 stays, 578 becomes -577.
    if (x > r.half_product) // 2x > M
        x -= r.product;
    return x;
}

} // namespace plaintally

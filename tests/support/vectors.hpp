#pragma once
// Builders of big-integer vectors and 3-arrays for the tests: literal
// values for tables, and deterministic random entries of a given size.
#include <gmpxx.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

inline std::vector<mpz_class> vec(std::initializer_list<long> entries) {
    std::vector<mpz_class> v;
    for (long e : entries)
        v.emplace_back(e);
    return v;
}

inline std::array<mpz_class, 3> arr(long a, long b, long c) {
    return {mpz_class(a), mpz_class(b), mpz_class(c)};
}

inline mpz_class big(const std::string& decimal) {
    return mpz_class(decimal);
}

// Small random entries in [lo, hi].
inline std::vector<mpz_class> random_vector(std::mt19937_64& rng, std::size_t length, long lo,
                                            long hi) {
    std::uniform_int_distribution<long> pick(lo, hi);
    std::vector<mpz_class> v;
    for (std::size_t i = 0; i < length; ++i)
        v.emplace_back(pick(rng));
    return v;
}

// Entries below 2^b, b drawn from 1 .. bits for each, of either sign; or,
// with positive, one more than the drawn value, so never zero.
inline std::vector<mpz_class> wide_entries(gmp_randclass& source, std::mt19937_64& rng,
                                           std::size_t length, unsigned long bits,
                                           bool positive = false) {
    std::vector<mpz_class> v(length);
    for (mpz_class& x : v) {
        x = source.get_z_bits(1 + rng() % bits);
        if (positive)
            x += 1;
        else if (rng() % 2)
            x = -x;
    }
    return v;
}

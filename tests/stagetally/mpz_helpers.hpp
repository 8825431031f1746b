#pragma once
// Small conversions for writing expected big values in test tables.
#include <gmpxx.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

inline std::vector<mpz_class> vec(std::initializer_list<long> xs) {
    std::vector<mpz_class> v;
    for (long x : xs)
        v.emplace_back(x);
    return v;
}

inline std::array<mpz_class, 3> arr(long a, long b, long c) {
    return {a, b, c};
}

inline mpz_class big(const std::string& decimal) {
    return mpz_class(decimal);
}

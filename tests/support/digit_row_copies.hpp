#pragma once
// Every copy of certaudit's digit-row loops that this CPU can run, so that
// each is held to the same cases: the eight-lane loops compiled for any
// x86-64 everywhere, the AVX2 and AVX-512 copies where the CPU has them.
#include "certaudit/digit_rows.hpp"

#include <vector>

inline std::vector<certaudit::DigitRowCopy> runnable_digit_row_copies() {
    using certaudit::DigitRowCopy;
    __builtin_cpu_init();
    std::vector<DigitRowCopy> copies = {DigitRowCopy::plain, DigitRowCopy::eight_lanes_plain};
    if (__builtin_cpu_supports("avx2"))
        copies.push_back(DigitRowCopy::avx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2"))
        copies.push_back(DigitRowCopy::avx512);
    return copies;
}

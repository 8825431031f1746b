#pragma once
// Every copy of certaudit's digit-row loops that this CPU can run (all three
// on the development machine), so that each is held to the same cases.
#include "certaudit/digit_rows.hpp"

#include <vector>

inline std::vector<certaudit::DigitRowCopy> runnable_digit_row_copies() {
    using certaudit::DigitRowCopy;
    __builtin_cpu_init();
    std::vector<DigitRowCopy> copies = {DigitRowCopy::plain};
    if (__builtin_cpu_supports("avx2"))
        copies.push_back(DigitRowCopy::avx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2"))
        copies.push_back(DigitRowCopy::avx512);
    return copies;
}

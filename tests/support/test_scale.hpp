#pragma once
// One multiplier for every count of random rounds in the tests (kills,
// races): TALLY_TEST_SCALE, 1 when unset. 0.2 gives a quick pass, 3 a
// thorough one; a scaled count is never below one round.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

inline double test_scale() {
    const char* text = std::getenv("TALLY_TEST_SCALE");
    if (!text || !*text)
        return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    // A mistyped value must not quietly run the default count.
    if (*end != '\0' || !std::isfinite(scale) || scale < 0)
        throw std::invalid_argument("TALLY_TEST_SCALE is not a nonnegative number: " +
                                    std::string(text));
    return scale;
}

inline int scaled_rounds(int rounds) {
    return std::max(1, static_cast<int>(std::lround(rounds * test_scale())));
}

#pragma once
// A property of a reader that an input broke. The fuzz targets turn it into
// an abort, so that libFuzzer keeps the input; the corpus replay test
// reports it as a test failure naming the input file.
#include <stdexcept>
#include <string>

namespace fuzzcheck {

struct Finding : std::logic_error {
    explicit Finding(const std::string& what) : std::logic_error("finding: " + what) {}
};

} // namespace fuzzcheck

// libFuzzer target: arbitrary bytes as one count file, or as a small
// directory of them, through the count index building.
#include "count_index_check.hpp"
#include "finding.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        fuzzcheck::check_count_index_input(data, size);
    } catch (const fuzzcheck::Finding& f) {
        std::fprintf(stderr, "%s\n", f.what());
        std::abort();
    }
    return 0;
}

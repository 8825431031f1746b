// libFuzzer target: arbitrary bytes as a decompressed certificate text (and,
// when they start with the gzip magic, as a certificate file).
#include "certificate_check.hpp"
#include "finding.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        fuzzcheck::check_certificate_input(data, size);
    } catch (const fuzzcheck::Finding& f) {
        std::fprintf(stderr, "%s\n", f.what());
        std::abort();
    }
    return 0;
}

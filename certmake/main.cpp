// certmake count_dir cert_dir first_n last_n: writes the certificate of every
// n of the range from the count files in count_dir.
#include "certmake/driver.hpp"
#include "certaudit/gmp_memory.hpp"

#include <flint/flint.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <exception>
#include <iostream>

namespace {

// FLINT's allocation functions (the polynomial products' buffers) abort on
// exhausted memory; these throw std::bad_alloc, reported like any failure.
// malloc, realloc and free are GMP's throwing ones; FLINT also wants calloc.
void* flint_zeroed_block(std::size_t count, std::size_t size) {
    void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}
void* flint_grown_block(void* block, std::size_t size) {
    return certaudit::gmp_reallocate(block, 0, size);
}
void flint_dropped_block(void* block) {
    certaudit::gmp_release(block, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: certmake count_dir cert_dir first_n last_n\n";
        return 2;
    }
    certaudit::throw_on_gmp_exhaustion();
    certaudit::reuse_large_blocks();
    __flint_set_memory_functions(certaudit::gmp_allocate, flint_zeroed_block, flint_grown_block, flint_dropped_block);
    try {
        const std::uint32_t first_n = certmake::parse_n(argv[3]);
        const std::uint32_t last_n = certmake::parse_n(argv[4]);
        certmake::check_range(first_n, last_n);
        const auto began = std::chrono::steady_clock::now();
        const std::uint32_t written =
            certmake::make_certificates(argv[1], argv[2], first_n, last_n);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::cout << "{\"certificates\":" << written << ",\"seconds\":" << seconds << "}\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return 1;
    }
}

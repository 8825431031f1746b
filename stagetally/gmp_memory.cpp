#include "stagetally/gmp_memory.hpp"

#include <flint/flint.h>
#include <gmp.h>

#include <cstdlib>
#include <new>

namespace stagetally {

namespace {

// The sizes GMP passes to realloc and free are not needed: malloc keeps
// its own, and pairing malloc with free keeps the sanitizers' checks of
// matching allocation and release valid. A size of 0 is served as 1 so that
// a null pointer only ever means failure.
void* gmp_allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* gmp_reallocate(void* block, std::size_t, std::size_t size) {
    void* moved = std::realloc(block, size == 0 ? 1 : size);
    if (moved == nullptr)
        throw std::bad_alloc(); // block is still valid and still owned by GMP
    return moved;
}

void gmp_release(void* block, std::size_t) {
    std::free(block);
}

// FLINT's own allocations (the reconstruction's trees) abort the same way.
void* flint_allocate(std::size_t size) {
    return gmp_allocate(size);
}

void* flint_allocate_zeroed(std::size_t count, std::size_t size) {
    void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* flint_reallocate(void* block, std::size_t size) {
    return gmp_reallocate(block, 0, size);
}

void flint_release(void* block) {
    std::free(block);
}

} // namespace

void throw_on_gmp_exhaustion() {
    mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_release);
    __flint_set_memory_functions(flint_allocate, flint_allocate_zeroed, flint_reallocate, flint_release);
}

} // namespace stagetally

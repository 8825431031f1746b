#pragma once
// GMP's own allocation functions print "GNU MP: Cannot allocate memory" and
// abort. Installed by an entry point, these report exhausted memory as
// std::bad_alloc instead, so that it ends the run like every other failure.
// Kept in this header so that certmake's entry point installs the same
// functions, and serves FLINT with them too.
#include <gmp.h>

#include <cstdlib>
#include <new>

namespace certaudit {

// malloc, realloc and free: GMP's sizes of the old block are not needed,
// and pairing malloc with free keeps the sanitizers' checks valid. A size of
// 0 is served as 1 so that a null pointer only ever means failure; a failed
// realloc leaves the old block valid and owned by GMP.
inline void* gmp_allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

inline void* gmp_reallocate(void* block, std::size_t, std::size_t size) {
    void* moved = std::realloc(block, size == 0 ? 1 : size);
    if (moved == nullptr)
        throw std::bad_alloc();
    return moved;
}

inline void gmp_release(void* block, std::size_t) {
    std::free(block);
}

// Makes GMP allocate through the three functions above.
inline void throw_on_gmp_exhaustion() {
    mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_release);
}

} // namespace certaudit

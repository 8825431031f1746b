#pragma once
// GMP's own allocation functions print "GNU MP: Cannot allocate memory" and
// abort. Installed by an entry point, these report exhausted memory as
// std::bad_alloc instead, so that it ends the run like every other failure.
// Kept in this header so that certmake's entry point installs the same
// functions, and serves FLINT with them too.
#include <gmp.h>
#include <malloc.h>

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

// Every n allocates and frees product buffers and vectors of hundreds of KiB
// to a few MiB. glibc serves blocks that large by mmap and unmaps them at
// free, so each n paid all its page faults again (about 15 % of the CPU time
// of certaudit and of certmake at n = 700 ... 800). Served from the heap and
// never trimmed, the freed blocks are reused; the peak stays what it was.
inline void reuse_large_blocks() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

} // namespace certaudit

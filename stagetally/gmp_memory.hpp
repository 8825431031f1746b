#pragma once
// GMP's own allocation functions print "GNU MP: Cannot allocate memory" and
// abort, and so do FLINT's. Installed by main, these report exhausted memory
// as std::bad_alloc instead, so that it ends the run like every other
// failure.
namespace stagetally {

// Makes GMP and FLINT allocate with malloc, calloc, realloc and free,
// throwing std::bad_alloc when an allocation fails.
void throw_on_gmp_exhaustion();

} // namespace stagetally

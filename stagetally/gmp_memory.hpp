#pragma once
// GMP's own allocation functions print "GNU MP: Cannot allocate memory" and
// abort. Installed by main, these report exhausted memory as std::bad_alloc
// instead, so that it ends the run like every other failure.
namespace stagetally {

// Makes GMP allocate with malloc, realloc and free, throwing std::bad_alloc
// when an allocation fails.
void throw_on_gmp_exhaustion();

} // namespace stagetally

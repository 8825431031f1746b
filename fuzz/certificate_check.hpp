#pragma once
// One fuzz input through certaudit's certificate reader. The bytes are the
// decompressed certificate text, parsed, checked and expanded for a few n;
// bytes that start with the gzip magic also go through the gz read of a
// file holding them, and the text that read yields is checked the same way.
// Throws fuzzcheck::Finding when the reader breaks one of its properties:
// a failure whose message is not one of the reader's own (a row of the right
// shape fails only for a Q coefficient past the bound), an expansion that
// differs from the palindromic polynomial computed directly, a result of the
// wrong length or whose first entry is not 1.
#include <cstddef>
#include <cstdint>

namespace fuzzcheck {

void check_certificate_input(const std::uint8_t* data, std::size_t size);

} // namespace fuzzcheck

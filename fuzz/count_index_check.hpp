#pragma once
// One fuzz input through certaudit's count index building.
//
// Byte 0 chooses the range and the layout: first_n = 21 + (b & 7),
// last_n = first_n + ((b >> 3) & 7), and bit 6 the layout.
// - Bit 6 clear, a directory: the remaining bytes, split at every
//   occurrence of the separator "\n=next=\n", are the count files of
//   alphabets 1, 2, ... in order; an alphabet past the last piece has no file.
// - Bit 6 set, one file: byte 1 picks an alphabet a = 1 + b % 15, and the
//   remaining bytes replace a's file in a well-formed directory of
//   alphabets 1 .. 15 (start 21, limit 36) whose counts are 300 a + n.
//
// Throws fuzzcheck::Finding when the index building breaks one of its
// properties: a failure whose message is not one of the reader's own, or an
// index that was accepted but does not point at the magnitude bytes of the
// record of each (alphabet, n), behind its n and length words, or whose
// size is not the sum of the slot counts.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzzcheck {

inline constexpr std::string_view count_file_separator = "\n=next=\n";

void check_count_index_input(const std::uint8_t* data, std::size_t size);

} // namespace fuzzcheck

#pragma once
// The count index: for every n of a range and every alphabet a = 1 .. K(n),
// where alphabet a's order count for n lies in a's count file. Building it
// validates every record of every count file by reading only what the
// checks look at (each record's n, length and first magnitude byte, by
// position); the counts themselves are read later, by position, for the n
// that are audited.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace certaudit {

// The magnitude bytes of one count record: `offset` from the start of the
// file, `length` bytes. A length of 0 marks an entry not located yet.
struct Location {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// Row n - first_n holds slot_count(n) entries; entry a - 1 belongs to alphabet a.
using CountIndex = std::vector<std::vector<Location>>;
using Bytes = std::vector<unsigned char>;

// K(n) = floor((n - 7) / 2) + 1 for n >= 7: the alphabets 1 .. K(n) have a count for n.
std::uint32_t slot_count(std::uint32_t n);

// directory + "/alphabet_" + alphabet zero-filled to four digits + ".bin".
std::string filename(const std::string& directory, std::uint32_t alphabet);

// One count file read by position: its size when it was opened, and `read`,
// which fills out with the length bytes at position (position + length <=
// size) or fails with "count read failure".
struct CountFileAccess {
    std::uint64_t size = 0;
    std::function<void(std::uint64_t position, std::size_t length, unsigned char* out)> read;
};

// Access to bytes held in memory (the access keeps its own copy).
CountFileAccess access_to_bytes(Bytes bytes);

// Opens path for positional reads. Fails with "cannot open count file: " +
// path unless it is a regular file that can be opened; a FIFO is refused
// without waiting for a writer.
CountFileAccess open_count_file(const std::string& path);

// The whole file (at least 24 bytes). Fails with "cannot open count file: "
// + path (also for a directory), "short count file" or "count read failure".
Bytes contents(const std::string& path);

// The little-endian 32-bit word at position; fails with "truncated count word".
std::uint32_t word(const Bytes& bytes, std::uint64_t position);

// Tests magic, version and alphabet field ("bad count header") and returns
// the header's {limit, start}.
std::pair<std::uint32_t, std::uint32_t> count_domain(const Bytes& bytes, std::uint32_t alphabet);

// Sum of K(n) over first_n .. last_n (first_n >= 21), in closed form so that
// even a range of 2^32 values of n costs nothing to measure.
std::uint64_t located_counts(std::uint32_t first_n, std::uint32_t last_n);

// Sum of the row lengths of an index.
std::uint64_t located_counts(const CountIndex& index);

// Rows of K(n) unlocated entries for first_n .. last_n. Throws std::bad_alloc
// before allocating when the index could not fit in the machine's physical
// memory: zero-filling such rows would otherwise end in the kernel's
// out-of-memory kill rather than an error.
CountIndex sized_count_index(std::uint32_t first_n, std::uint32_t last_n);

// Whether the walk reads a count file of size bytes holding records records
// whole, in one read, rather than record by record: at most 2 MiB, with
// records of under a page (4096 bytes) on average.
bool read_whole_count_file(std::uint64_t size, std::uint64_t records);

// Walks the records of one count file whose header gave start and limit,
// validating each, and records the locations of those with n in the index's
// range (row 0 is first_n). Fails with "truncated count word",
// "noncanonical count record", "unexpected alphabet in numerator domain" or
// "count trailing bytes". Reads a small file of short records whole
// (read_whole_count_file), otherwise each record's 9 first bytes (n, length,
// first magnitude byte) and, while records are short, a few KiB ahead.
void walk_count_records(const CountFileAccess& file, std::uint32_t alphabet, std::uint32_t start,
                        std::uint32_t limit, std::uint32_t first_n, CountIndex& index);
// The same, reading into buffer, which one walk leaves to the next: a file
// read whole takes up to 2 MiB, and a buffer allocated and zero-filled for
// each file took about a tenth of an index over the files of limit 2000.
struct ReadBuffer {
    std::unique_ptr<unsigned char[]> bytes; // not zero-filled: only what was read is read back
    std::size_t capacity = 0;
};
void walk_count_records(const CountFileAccess& file, std::uint32_t alphabet, std::uint32_t start,
                        std::uint32_t limit, std::uint32_t first_n, CountIndex& index,
                        ReadBuffer& buffer);
void walk_count_records(const Bytes& bytes, std::uint32_t alphabet, std::uint32_t start,
                        std::uint32_t limit, std::uint32_t first_n, CountIndex& index);

// Fails with "missing numerator count" if any entry is still unlocated.
void check_all_located(const CountIndex& index);

// Alphabet a's count file, or a failure of its own when it cannot be had.
using CountFileSource = std::function<CountFileAccess(std::uint32_t alphabet)>;

// Builds the index of first_n .. last_n (first_n >= 21, last_n >= first_n)
// from the count files of alphabets 1 .. K(last_n), taken one at a time in
// ascending order from files: size ("short count file" under 24 bytes),
// header, common domain and record checks.
CountIndex index_count_files(const CountFileSource& files, std::uint32_t first_n,
                             std::uint32_t last_n);

// Reads count files 1 .. K(last_n) of directory and builds the index of
// first_n .. last_n (first_n >= 21, last_n >= first_n).
CountIndex build_count_index(const std::string& directory, std::uint32_t first_n,
                             std::uint32_t last_n);

} // namespace certaudit

#include "certaudit/count_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>

namespace certaudit {

std::uint32_t slot_count(std::uint32_t n) {
    return (n - 7) / 2 + 1;
}

std::string filename(const std::string& directory, std::uint32_t alphabet) {
    std::string digits = std::to_string(alphabet);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return directory + "/alphabet_" + digits + ".bin";
}

namespace {

// Only a regular file is a count file. A directory opens too, and some file
// systems report a size for it (ext4: the largest file offset) that the
// buffer below would be sized by; a FIFO would hold the open until some
// writer came. Probed without waiting (O_NONBLOCK), so a FIFO is refused at
// once.
bool is_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

} // namespace

Bytes contents(const std::string& path) {
    if (!is_regular_file(path))
        throw std::runtime_error("cannot open count file: " + path);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot open count file: " + path);
    const std::streamoff size = in.tellg();
    if (size < 24)
        throw std::runtime_error("short count file");
    Bytes bytes(static_cast<std::size_t>(size), 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!in)
        throw std::runtime_error("count read failure");
    return bytes;
}

std::uint32_t word(const Bytes& bytes, std::uint64_t position) {
    if (position > bytes.size() || bytes.size() - position < 4)
        throw std::runtime_error("truncated count word");
    const auto p = static_cast<std::size_t>(position);
    return std::uint32_t{bytes[p]} | std::uint32_t{bytes[p + 1]} << 8 |
           std::uint32_t{bytes[p + 2]} << 16 | std::uint32_t{bytes[p + 3]} << 24;
}

std::pair<std::uint32_t, std::uint32_t> count_domain(const Bytes& bytes, std::uint32_t alphabet) {
    if (bytes.size() < 24 || std::memcmp(bytes.data(), "TQ8COUNT", 8) != 0)
        throw std::runtime_error("bad count header");
    if (word(bytes, 8) != 1 || word(bytes, 20) != alphabet)
        throw std::runtime_error("bad count header");
    return {word(bytes, 12), word(bytes, 16)};
}

namespace {

// Sum of floor(m / 2) for m = 0 .. M, which is floor(M / 2) * ceil(M / 2).
std::uint64_t half_floor_sum(std::uint64_t M) {
    return (M / 2) * ((M + 1) / 2);
}

} // namespace

std::uint64_t located_counts(std::uint32_t first_n, std::uint32_t last_n) {
    // K(n) = floor((n - 5) / 2), so the sum over n is a difference of two
    // prefix sums of floor(m / 2) with m = n - 5 >= 16.
    return half_floor_sum(std::uint64_t{last_n} - 5) - half_floor_sum(std::uint64_t{first_n} - 6);
}

std::uint64_t located_counts(const CountIndex& index) {
    std::uint64_t total = 0;
    for (const auto& row : index)
        total += row.size();
    return total;
}

CountIndex sized_count_index(std::uint32_t first_n, std::uint32_t last_n) {
    const std::uint64_t rows = std::uint64_t{last_n} - first_n + 1;
    const std::uint64_t needed =
        rows * sizeof(std::vector<Location>) + located_counts(first_n, last_n) * sizeof(Location);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0 &&
        needed / static_cast<std::uint64_t>(page_size) > static_cast<std::uint64_t>(pages))
        throw std::bad_alloc();
    CountIndex index(static_cast<std::size_t>(rows));
    for (std::uint64_t n = first_n; n <= last_n; ++n)
        index[static_cast<std::size_t>(n - first_n)].resize(
            slot_count(static_cast<std::uint32_t>(n)));
    return index;
}

void walk_count_records(const Bytes& bytes, std::uint32_t alphabet, std::uint32_t start,
                        std::uint32_t limit, std::uint32_t first_n, CountIndex& index) {
    const std::uint64_t floor_start = alphabet == 1 ? 1 : 2 * std::uint64_t{alphabet} + 5;
    const std::uint64_t j0 = std::max<std::uint64_t>(start, floor_start);
    const std::uint64_t size = bytes.size();
    std::uint64_t cursor = 24;
    // 64-bit j: a limit of 2^32 - 1 must end the walk, not wrap it to 0.
    for (std::uint64_t j = j0; j <= limit; ++j) {
        const std::uint32_t rn = word(bytes, cursor);
        const std::uint32_t rl = word(bytes, cursor + 4);
        if (rn != j || rl == 0)
            throw std::runtime_error("noncanonical count record");
        const std::uint64_t p = cursor + 8;
        if (p + rl > size || bytes[static_cast<std::size_t>(p)] == 0)
            throw std::runtime_error("noncanonical count record");
        if (j >= first_n && j - first_n < index.size()) {
            auto& row = index[static_cast<std::size_t>(j - first_n)];
            if (row.size() < alphabet)
                throw std::runtime_error("unexpected alphabet in numerator domain");
            row[alphabet - 1] = Location{p, rl};
        }
        cursor = p + rl;
    }
    if (cursor != size)
        throw std::runtime_error("count trailing bytes");
}

void check_all_located(const CountIndex& index) {
    for (const auto& row : index)
        for (const Location& entry : row)
            if (entry.length == 0)
                throw std::runtime_error("missing numerator count");
}

CountIndex index_count_files(const CountFileBytes& file_bytes, std::uint32_t first_n,
                             std::uint32_t last_n) {
    // Alphabet 1's header is read before the rows are sized, so that a range
    // the files cannot cover fails on its domain before any large allocation.
    Bytes bytes = file_bytes(1);
    const auto [limit, start] = count_domain(bytes, 1);
    if (first_n < start || limit < last_n)
        throw std::runtime_error("inconsistent count domains");
    CountIndex index = sized_count_index(first_n, last_n);
    const std::uint32_t alphabets = slot_count(last_n);
    for (std::uint32_t a = 1; a <= alphabets; ++a) {
        if (a > 1) {
            bytes = file_bytes(a);
            const auto [file_limit, file_start] = count_domain(bytes, a);
            if (file_limit != limit || file_start != start)
                throw std::runtime_error("inconsistent count domains");
        }
        walk_count_records(bytes, a, start, limit, first_n, index);
        Bytes().swap(bytes); // at most one count file is held at a time
    }
    check_all_located(index);
    return index;
}

CountIndex build_count_index(const std::string& directory, std::uint32_t first_n,
                             std::uint32_t last_n) {
    return index_count_files(
        [&directory](std::uint32_t alphabet) { return contents(filename(directory, alphabet)); },
        first_n, last_n);
}

} // namespace certaudit

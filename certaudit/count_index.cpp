#include "certaudit/count_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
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

CountFileAccess access_to_bytes(Bytes bytes) {
    auto held = std::make_shared<const Bytes>(std::move(bytes));
    CountFileAccess access;
    access.size = held->size();
    access.read = [held](std::uint64_t position, std::size_t length, unsigned char* out) {
        if (length > 0)
            std::memcpy(out, held->data() + position, length);
    };
    return access;
}

namespace {

// Closes the descriptor when the last access holding it goes.
struct OpenFile {
    int fd;
    explicit OpenFile(int d) : fd(d) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

} // namespace

CountFileAccess open_count_file(const std::string& path) {
    // Only a regular file is a count file. A directory opens too, and some
    // file systems report a size for it (ext4: the largest file offset); a
    // FIFO would hold a blocking open until some writer came, so the open
    // does not wait (O_NONBLOCK, which means nothing to a regular file).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open count file: " + path);
    const auto file = std::make_shared<const OpenFile>(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        throw std::runtime_error("cannot open count file: " + path);
    CountFileAccess access;
    access.size = static_cast<std::uint64_t>(st.st_size);
    access.read = [file](std::uint64_t position, std::size_t length, unsigned char* out) {
        while (length > 0) {
            const ssize_t got = ::pread(file->fd, out, length, static_cast<off_t>(position));
            if (got < 0 && errno == EINTR)
                continue;
            // An error, or the end of a file that has shrunk since it was opened.
            if (got <= 0)
                throw std::runtime_error("count read failure");
            out += got;
            position += static_cast<std::uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
    };
    return access;
}

Bytes contents(const std::string& path) {
    const CountFileAccess file = open_count_file(path);
    if (file.size < 24)
        throw std::runtime_error("short count file");
    Bytes bytes(static_cast<std::size_t>(file.size), 0);
    file.read(0, bytes.size(), bytes.data());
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

namespace {

// The bytes of a count file around the record being checked. A record needs
// its first 9 bytes (n, length, first magnitude byte); when the records are
// short the window reads a few KiB ahead so that many records cost one read,
// and when they are long it reads only those 9, so that a walk over a file of
// large counts reads a tiny part of it.
class RecordWindow {
  public:
    RecordWindow(const CountFileAccess& file, ReadBuffer& buffer) : file_(file), buffer_(buffer) {}

    // The length bytes at position (position + length <= the file's size),
    // reading ahead bytes from position if they are not held already.
    const unsigned char* at(std::uint64_t position, std::size_t length, std::size_t ahead) {
        if (position < start_ || position + length > start_ + held_) {
            const std::uint64_t left = file_.size - position;
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, std::max(length, ahead)));
            if (wanted > buffer_.capacity) {
                buffer_.bytes.reset(); // the old bytes are read again, not copied
                buffer_.bytes = std::make_unique_for_overwrite<unsigned char[]>(wanted);
                buffer_.capacity = wanted;
            }
            held_ = 0; // nothing is held if the read fails
            file_.read(position, wanted, buffer_.bytes.get());
            held_ = wanted;
            start_ = position;
        }
        return buffer_.bytes.get() + (position - start_);
    }

  private:
    const CountFileAccess& file_;
    ReadBuffer& buffer_;
    std::size_t held_ = 0;
    std::uint64_t start_ = 0;
};

std::uint32_t little_endian_word(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Records below this many bytes are read ahead in windows of read_ahead.
constexpr std::uint32_t short_record = 1024;
constexpr std::size_t read_ahead = 65536;
// A file of at most small_file bytes whose records average under a page is
// read whole by its first window: from the page cache that costs about
// 0.2 ms, less than a read per record of its thousands of records, and from
// a disk it reads no page that the heads alone would not touch (every file
// of limit 2000 is such a file: an index over them took 0.56 CPU s read
// whole, 0.82 s walked by position). The files of limit 5000 and beyond are
// larger or hold records of several pages, and are walked by position.
constexpr std::uint64_t small_file = 2 << 20;
constexpr std::uint64_t page_record = 4096;

} // namespace

bool read_whole_count_file(std::uint64_t size, std::uint64_t records) {
    return size <= small_file && (size - 24) / page_record < records;
}

void walk_count_records(const CountFileAccess& file, std::uint32_t alphabet, std::uint32_t start,
                        std::uint32_t limit, std::uint32_t first_n, CountIndex& index) {
    ReadBuffer buffer;
    walk_count_records(file, alphabet, start, limit, first_n, index, buffer);
}

void walk_count_records(const CountFileAccess& file, std::uint32_t alphabet, std::uint32_t start,
                        std::uint32_t limit, std::uint32_t first_n, CountIndex& index,
                        ReadBuffer& buffer) {
    const std::uint64_t floor_start = alphabet == 1 ? 1 : 2 * std::uint64_t{alphabet} + 5;
    const std::uint64_t j0 = std::max<std::uint64_t>(start, floor_start);
    const std::uint64_t size = file.size;
    RecordWindow window(file, buffer);
    std::uint64_t cursor = 24;
    const std::uint64_t records = limit >= j0 ? std::uint64_t{limit} - j0 + 1 : 0;
    const bool whole = size >= 24 && read_whole_count_file(size, records);
    // The first records are the shortest.
    std::size_t ahead = whole ? static_cast<std::size_t>(size) : read_ahead;
    // 64-bit j: a limit of 2^32 - 1 must end the walk, not wrap it to 0.
    for (std::uint64_t j = j0; j <= limit; ++j) {
        // The words n and length, as word() would refuse them, then the
        // first magnitude byte; the checks in the order of the whole-file
        // reader, so that every defect keeps its message.
        if (cursor > size || size - cursor < 4)
            throw std::runtime_error("truncated count word");
        const auto available = static_cast<std::size_t>(std::min<std::uint64_t>(size - cursor, 9));
        const unsigned char* head = window.at(cursor, available, ahead);
        const std::uint32_t rn = little_endian_word(head);
        if (available < 8)
            throw std::runtime_error("truncated count word");
        const std::uint32_t rl = little_endian_word(head + 4);
        if (rn != j || rl == 0)
            throw std::runtime_error("noncanonical count record");
        const std::uint64_t p = cursor + 8;
        // Within the file, rl >= 1 leaves the first magnitude byte among the 9.
        if (p + rl > size || head[8] == 0)
            throw std::runtime_error("noncanonical count record");
        if (j >= first_n && j - first_n < index.size()) {
            auto& row = index[static_cast<std::size_t>(j - first_n)];
            if (row.size() < alphabet)
                throw std::runtime_error("unexpected alphabet in numerator domain");
            row[alphabet - 1] = Location{p, rl};
        }
        if (!whole)
            ahead = rl < short_record ? read_ahead : 0;
        cursor = p + rl;
    }
    if (cursor != size)
        throw std::runtime_error("count trailing bytes");
}

void walk_count_records(const Bytes& bytes, std::uint32_t alphabet, std::uint32_t start,
                        std::uint32_t limit, std::uint32_t first_n, CountIndex& index) {
    walk_count_records(access_to_bytes(bytes), alphabet, start, limit, first_n, index);
}

void check_all_located(const CountIndex& index) {
    for (const auto& row : index)
        for (const Location& entry : row)
            if (entry.length == 0)
                throw std::runtime_error("missing numerator count");
}

namespace {

// The header of a count file, its domain checked against the alphabet.
std::pair<std::uint32_t, std::uint32_t> file_domain(const CountFileAccess& file,
                                                    std::uint32_t alphabet) {
    if (file.size < 24)
        throw std::runtime_error("short count file");
    Bytes header(24);
    file.read(0, header.size(), header.data());
    return count_domain(header, alphabet);
}

} // namespace

CountIndex index_count_files(const CountFileSource& files, std::uint32_t first_n,
                             std::uint32_t last_n) {
    // Alphabet 1's header is read before the rows are sized, so that a range
    // the files cannot cover fails on its domain before any large allocation.
    CountFileAccess file = files(1);
    const auto [limit, start] = file_domain(file, 1);
    if (first_n < start || limit < last_n)
        throw std::runtime_error("inconsistent count domains");
    CountIndex index = sized_count_index(first_n, last_n);
    const std::uint32_t alphabets = slot_count(last_n);
    ReadBuffer buffer;
    for (std::uint32_t a = 1; a <= alphabets; ++a) {
        if (a > 1) {
            file = files(a); // the previous file is closed here
            const auto [file_limit, file_start] = file_domain(file, a);
            if (file_limit != limit || file_start != start)
                throw std::runtime_error("inconsistent count domains");
        }
        walk_count_records(file, a, start, limit, first_n, index, buffer);
    }
    check_all_located(index);
    return index;
}

CountIndex build_count_index(const std::string& directory, std::uint32_t first_n,
                             std::uint32_t last_n) {
    return index_count_files(
        [&directory](std::uint32_t alphabet) {
            return open_count_file(filename(directory, alphabet));
        },
        first_n, last_n);
}

} // namespace certaudit

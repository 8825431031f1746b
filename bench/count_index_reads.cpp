// count_index_reads COUNT_DIR FIRST LAST REPS [B]: the count index of FIRST ..
// LAST built two ways, alternating A B A B in one process:
//   A  every count file read whole, then walked in memory (how the index was
//      built before it read by position);
//   B  build_count_index: each record's first bytes read by position.
// Prints the workload (files, their bytes), the median CPU and wall seconds
// of each, their ratio, and the bytes each route read (rchar of
// /proc/self/io). Both indexes must be equal. With B, only route B runs (for
// directories too large to read whole in reasonable time).
//
// count_index_reads --sparse COUNT_DIR LIMIT: writes count files of start 21
// and LIMIT whose records have the lengths of real counts (about
// n log2(a) / 8 bytes) but hold a single nonzero byte each, as sparse
// files: a directory of limit 5000 or 10000 that costs no disk.
#include "certaudit/count_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

certaudit::CountIndex whole_file_index(const std::string& dir, std::uint32_t first,
                                       std::uint32_t last) {
    return certaudit::index_count_files(
        [&dir](std::uint32_t a) {
            return certaudit::access_to_bytes(certaudit::contents(certaudit::filename(dir, a)));
        },
        first, last);
}

void put_word(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

int write_sparse(const std::string& dir, std::uint32_t limit) {
    ::mkdir(dir.c_str(), 0755);
    for (std::uint32_t a = 1; a <= certaudit::slot_count(limit); ++a) {
        const std::string path = certaudit::filename(dir, a);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return 1;
        std::string head = "TQ8COUNT";
        for (std::uint32_t v : {1u, limit, 21u, a})
            put_word(head, v);
        off_t at = 0;
        const auto put = [&](const std::string& s) {
            if (::pwrite(fd, s.data(), s.size(), at) != static_cast<ssize_t>(s.size()))
                std::exit(1);
            at += static_cast<off_t>(s.size());
        };
        put(head);
        const std::uint32_t from = a == 1 ? 21 : std::max<std::uint32_t>(21, 2 * a + 5);
        for (std::uint32_t n = from; n <= limit; ++n) {
            const auto length = static_cast<std::uint32_t>(
                1 + n * std::log2(static_cast<double>(a) + 1) / 8);
            std::string record;
            put_word(record, n);
            put_word(record, length);
            record.push_back(1);
            put(record);
            at += length - 1; // a hole: zeros that take no disk
        }
        if (::ftruncate(fd, at) != 0 || ::close(fd) != 0)
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--sparse")
        return write_sparse(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])));
    if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "B")) {
        std::fprintf(stderr, "usage: count_index_reads COUNT_DIR FIRST LAST REPS [B]\n"
                             "       count_index_reads --sparse COUNT_DIR LIMIT\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto first = static_cast<std::uint32_t>(std::stoul(argv[2]));
    const auto last = static_cast<std::uint32_t>(std::stoul(argv[3]));
    const int reps = std::stoi(argv[4]);
    const int first_side = argc == 6 ? 1 : 0;
    std::uint64_t total = 0;
    const std::uint32_t files = certaudit::slot_count(last);
    for (std::uint32_t a = 1; a <= files; ++a) {
        struct stat st;
        if (::stat(certaudit::filename(dir, a).c_str(), &st) == 0)
            total += static_cast<std::uint64_t>(st.st_size);
    }
    std::vector<double> cpu[2], wall[2];
    std::uint64_t read[2] = {0, 0};
    for (int r = 0; r < reps; ++r) {
        certaudit::CountIndex built[2];
        for (int side = first_side; side < 2; ++side) {
            const std::uint64_t r0 = bytes_read_so_far();
            const double c0 = cpu_seconds();
            const auto w0 = std::chrono::steady_clock::now();
            built[side] = side == 0 ? whole_file_index(dir, first, last)
                                    : certaudit::build_count_index(dir, first, last);
            wall[side].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
            cpu[side].push_back(cpu_seconds() - c0);
            read[side] = bytes_read_so_far() - r0;
        }
        for (std::size_t i = 0; first_side == 0 && i < built[0].size(); ++i)
            for (std::size_t j = 0; j < built[0][i].size(); ++j)
                if (built[0][i][j].offset != built[1][i][j].offset ||
                    built[0][i][j].length != built[1][i][j].length) {
                    std::fprintf(stderr, "the two indexes differ\n");
                    return 1;
                }
    }
    std::printf("index of n = %u .. %u over %u count files, %.3f GB; %d runs of each, "
                "alternating A B\n",
                first, last, files, static_cast<double>(total) / 1e9, reps);
    std::printf("%-24s %10s %10s %10s %14s %9s\n", "route", "cpu_s", "wall_s", "", "bytes_read",
                "share");
    const char* names[2] = {"A whole files", "B by position"};
    for (int side = first_side; side < 2; ++side)
        std::printf("%-24s %10.3f %10.3f %10s %14llu %8.3f%%\n", names[side], median(cpu[side]),
                    median(wall[side]), "", static_cast<unsigned long long>(read[side]),
                    total ? 100.0 * static_cast<double>(read[side]) / static_cast<double>(total)
                          : 0.0);
    if (first_side == 0)
        std::printf("ratio A/B: cpu %.2f, wall %.2f, bytes %.1f\n", median(cpu[0]) / median(cpu[1]),
                median(wall[0]) / median(wall[1]),
                static_cast<double>(read[0]) / static_cast<double>(std::max<std::uint64_t>(read[1], 1)));
    return 0;
}

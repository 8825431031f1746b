// certmake_stages COUNT_DIR FIRST LAST STEP: where certmake's CPU time goes,
// stage by stage, on every STEP-th n of FIRST .. LAST: the count index, the
// reading of one n's counts, the Euler product, the Q row, the decimal text
// and its gzip compression, Huffman coding only (as the certificate file is
// written). Used by bench/certmake_bench.sh.
#include "certaudit/count_index.hpp"
#include "certaudit/euler_block.hpp"
#include "certmake/certificate_file.hpp"
#include "certmake/euler.hpp"
#include "certmake/q_row.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The size of text as a gzip stream coded as certmake codes it.
std::size_t huffman_gzip_size(const std::string& text) {
    z_stream z{};
    // 15 + 16: a gzip header and trailer, as gzdopen writes.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_HUFFMAN_ONLY) != Z_OK)
        return 0;
    std::string packed(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: certmake_stages COUNT_DIR FIRST LAST STEP\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto first = static_cast<std::uint32_t>(std::stoul(argv[2]));
    const auto last = static_cast<std::uint32_t>(std::stoul(argv[3]));
    const auto step = static_cast<std::uint32_t>(std::stoul(argv[4]));
    double t = cpu_seconds(), read = 0, euler = 0, q = 0, text = 0, gzip = 0;
    std::size_t packed_bytes = 0;
    const auto index = certaudit::build_count_index(dir, first, last);
    const double index_seconds = cpu_seconds() - t;
    for (std::uint32_t n = first; n <= last; n += step) {
        t = cpu_seconds();
        const auto block = certaudit::read_euler_block(dir, index, first, n, n);
        read += cpu_seconds() - t;
        t = cpu_seconds();
        const auto e = certmake::euler_coefficients(block[0], n);
        euler += cpu_seconds() - t;
        t = cpu_seconds();
        const auto row = certmake::q_coefficients(e, n - 7);
        q += cpu_seconds() - t;
        t = cpu_seconds();
        const std::string s = certmake::certificate_text(n, row);
        text += cpu_seconds() - t;
        t = cpu_seconds();
        packed_bytes += huffman_gzip_size(s);
        gzip += cpu_seconds() - t;
    }
    std::printf("stages, CPU s on every %u-th n: index %.2f, reading %.2f, Euler %.2f, Q %.2f, "
                "text %.2f, gzip %.2f (%zu bytes)\n",
                step, index_seconds, read, euler, q, text, gzip, packed_bytes);
    return 0;
}

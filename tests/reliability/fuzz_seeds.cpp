#include "fuzz_seeds.hpp"

#include "certaudit/certificate.hpp"
#include "certaudit/count_index.hpp"
#include "certificate_fixture.hpp"
#include "count_index_check.hpp"
#include "reader_cases.hpp"
#include "reference/alphabets.hpp"
#include "support/count_directory.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Count files of alphabets 1 .. K(limit) written by stagetally, start 21.
std::vector<std::string> real_files(const std::string& stagetally, std::uint32_t limit) {
    ScratchDir dir;
    write_count_directory(stagetally, dir.path(), limit);
    std::vector<std::string> files;
    for (std::uint32_t a = 1; a <= reference::slot_count(limit); ++a)
        files.push_back(read_bytes(dir / count_file_name(a)));
    return files;
}

// The control byte of a range: first_n = 21 + low three bits, last_n =
// first_n + next three bits; 0x40 for the one-file layout.
char control(std::uint32_t first_n, std::uint32_t last_n, bool one_file) {
    return static_cast<char>((first_n - 21) | (last_n - first_n) << 3 | (one_file ? 0x40 : 0));
}

std::string directory_input(std::uint32_t first_n, std::uint32_t last_n,
                            const std::vector<std::string>& files) {
    std::string input(1, control(first_n, last_n, false));
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            input += fuzzcheck::count_file_separator;
        input += files[i];
    }
    return input;
}

// The file of alphabet in place of its own in the check's well-formed
// directory of limit 36.
std::string one_file_input(std::uint32_t first_n, std::uint32_t last_n, std::uint32_t alphabet,
                           const std::string& file) {
    return std::string(1, control(first_n, last_n, true)) + static_cast<char>(alphabet - 1) + file;
}

} // namespace

std::vector<Seed> count_index_case_seeds() {
    std::vector<std::string> good;
    for (std::uint32_t a = 1; a <= good_alphabets; ++a)
        good.push_back(good_file(a));
    std::vector<Seed> seeds = {{"dir_synthetic_21_23", directory_input(21, 23, good)}};

    // Each case as a directory and, for a replaced file, as the one-file
    // layout. The directory layout cannot leave a gap: a missing file ends
    // the directory before it, and a missing alphabet 1 is not written
    // (an empty rest is an empty file of alphabet 1).
    for (const CountFileCase& c : count_file_cases()) {
        std::vector<std::string> files = good;
        if (c.remove) {
            if (c.alphabet == 1)
                continue;
            files.resize(c.alphabet - 1);
        } else {
            files[c.alphabet - 1] = c.bytes;
        }
        seeds.push_back(
            {std::string("dir_defect_") + c.name, directory_input(c.first_n, c.last_n, files)});
        if (!c.remove)
            seeds.push_back({std::string("one_defect_") + c.name,
                             one_file_input(c.first_n, c.last_n, c.alphabet, c.bytes)});
    }
    return seeds;
}

std::vector<Seed> count_index_real_seeds(const std::string& stagetally) {
    const std::string real(real_seed_prefix);
    std::vector<Seed> seeds;
    const std::vector<std::string> real36 = real_files(stagetally, 36);
    for (std::uint32_t a = 1; a <= real36.size(); ++a)
        seeds.push_back(
            {real + "one_a" + std::to_string(a), one_file_input(21, 28, a, real36[a - 1])});
    const std::vector<std::string> real23 = real_files(stagetally, 23);
    seeds.push_back({real + "dir_21_23", directory_input(21, 23, real23)});
    seeds.push_back({real + "dir_22_22", directory_input(22, 22, real23)});
    seeds.push_back({real + "dir_23_30", directory_input(23, 30, real_files(stagetally, 30))});
    return seeds;
}

std::vector<Seed> certificate_case_seeds() {
    std::vector<Seed> seeds;
    for (const CertificateCase& c : certificate_cases())
        seeds.push_back({c.name, c.bytes});
    return seeds;
}

std::vector<Seed> certificate_real_seeds(const std::string& stagetally) {
    // Certificates of n = 21 .. 41 for the counts stagetally writes, as text
    // and as the compressed file.
    ScratchDir dir;
    fs::create_directory(dir / "counts");
    fs::create_directory(dir / "certificates");
    const std::vector<std::string> real41 = real_files(stagetally, 41);
    for (std::uint32_t a = 1; a <= real41.size(); ++a)
        write_bytes(certaudit::filename(dir / "counts", a), real41[a - 1]);
    write_certificates(dir / "counts", dir / "certificates", 21, 41);
    const std::string real(real_seed_prefix);
    std::vector<Seed> seeds;
    for (const std::uint32_t n : {21u, 22u, 40u, 41u}) {
        const std::string path = certaudit::certificate_path(dir / "certificates", n);
        seeds.push_back({real + std::to_string(n),
                         certaudit::certificate_text(path, certaudit::q_text_cap(n))});
        seeds.push_back({real + std::to_string(n) + "_gz", read_bytes(path)});
    }
    return seeds;
}

// write_fuzz_seeds stagetally_binary corpus_directory: writes the seed corpora
// of the two fuzz targets (corpus_directory/count_index and
// corpus_directory/certificate). Into an empty directory: a seed no longer
// written is not removed.
#include "fuzz_seeds.hpp"

#include "support/process.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

void write_seeds(const std::vector<Seed>& seeds, const std::string& directory) {
    std::filesystem::create_directories(directory);
    for (const Seed& seed : seeds)
        write_bytes(directory + "/" + seed.name, seed.bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: write_fuzz_seeds stagetally_binary corpus_directory\n";
        return 2;
    }
    try {
        const std::string count_index = std::string(argv[2]) + "/count_index";
        write_seeds(count_index_case_seeds(), count_index);
        write_seeds(count_index_real_seeds(argv[1]), count_index);
        const std::string certificate = std::string(argv[2]) + "/certificate";
        write_seeds(certificate_case_seeds(), certificate);
        write_seeds(certificate_real_seeds(argv[1]), certificate);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return 1;
    }
}

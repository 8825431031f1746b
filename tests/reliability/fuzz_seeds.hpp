#pragma once
// The seed corpora of the two fuzz targets (fuzz/corpus/count_index and
// fuzz/corpus/certificate), in the input layouts of fuzz/count_index_check.hpp
// and fuzz/certificate_check.hpp: every case of certaudit's reader tables
// (tests/certaudit/reader_cases.hpp), named after it, and small real count
// files and certificates, named "real_...". The seeds depend only on the
// tables and on the files stagetally writes, so the same seeds are written
// every time.
#include <string>
#include <string_view>
#include <vector>

struct Seed {
    std::string name; // its file name in the corpus
    std::string bytes;
};

// The first letters of the name of every seed made from stagetally's files,
// and of no seed of the tables.
inline constexpr std::string_view real_seed_prefix = "real_";

std::vector<Seed> count_index_case_seeds();
std::vector<Seed> count_index_real_seeds(const std::string& stagetally);

std::vector<Seed> certificate_case_seeds();
std::vector<Seed> certificate_real_seeds(const std::string& stagetally);

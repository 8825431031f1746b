#pragma once
// The seed corpora of the two fuzz targets (fuzz/corpus/count_index and
// fuzz/corpus/certificate), in the input layouts of fuzz/count_index_check.hpp
// and fuzz/certificate_check.hpp: every case of certaudit's reader tables
// (tests/certaudit/reader_cases.hpp), named after it, and small real count
// files and certificates. The seeds depend only on the tables and on the
// files stagetally writes, so the same seeds are written every time.
#include <string>
#include <vector>

struct Seed {
    std::string name; // its file name in the corpus
    std::string bytes;
};

std::vector<Seed> count_index_seeds(const std::string& stagetally);
std::vector<Seed> certificate_seeds(const std::string& stagetally);

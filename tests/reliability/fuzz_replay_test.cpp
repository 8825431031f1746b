// Every seed of the fuzz corpora and every input a fuzz run ever reported
// (fuzz/regressions) goes through the fuzz targets' checks, so that the
// ordinary test run, with g++ and under the sanitizer build, keeps them
// passing; and the committed corpora hold the seeds of the reader tables.
#include "certificate_check.hpp"
#include "count_index_check.hpp"
#include "finding.hpp"
#include "fuzz_seeds.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
    std::string target; // "certificate" or "count_index"
    std::string path;
};

void PrintTo(const Input& input, std::ostream* os) {
    *os << input.path;
}

std::vector<Input> inputs() {
    std::vector<Input> all;
    for (const char* set : {"corpus", "regressions"})
        for (const char* target : {"certificate", "count_index"}) {
            const fs::path dir = fs::path(FUZZ_DIR) / set / target;
            if (!fs::is_directory(dir))
                continue;
            for (const auto& entry : fs::directory_iterator(dir))
                if (entry.is_regular_file() && entry.path().filename() != "README.md")
                    all.push_back({target, entry.path().string()});
        }
    std::sort(all.begin(), all.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });
    return all;
}

std::string test_name(const Input& input) {
    const fs::path p(input.path);
    std::string name = p.parent_path().parent_path().filename().string() + "_" + input.target +
                       "_" + p.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class FuzzInput : public testing::TestWithParam<Input> {};

TEST_P(FuzzInput, KeepsEveryReaderProperty) {
    std::ifstream in(GetParam().path, std::ios::binary);
    ASSERT_TRUE(in) << GetParam().path;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    try {
        if (GetParam().target == "certificate")
            fuzzcheck::check_certificate_input(bytes.data(), bytes.size());
        else
            fuzzcheck::check_count_index_input(bytes.data(), bytes.size());
    } catch (const fuzzcheck::Finding& f) {
        ADD_FAILURE() << f.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzInput, testing::ValuesIn(inputs()),
                         [](const auto& info) { return test_name(info.param); });

// The corpora are in the repository: an empty list would pass silently.
TEST(FuzzCorpus, HoldsSeedsForBothTargets) {
    const std::vector<Input> all = inputs();
    for (const char* target : {"certificate", "count_index"})
        EXPECT_TRUE(
            std::any_of(all.begin(), all.end(), [&](const Input& i) { return i.target == target; }))
            << "no seeds for " << target;
}

// A case added to, changed in or removed from the reader tables, or a seed
// renamed, without the corpus written again fails here: each seed of the
// tables is in the corpus with the same bytes, and every other file of the
// corpus is a seed of stagetally's files, which do not depend on the tables
// (they are left to write_fuzz_seeds, which runs stagetally some fifty times).
TEST(FuzzCorpus, HoldsTheSeedsOfTheReaderTables) {
    const std::pair<const char*, std::vector<Seed>> targets[] = {
        {"count_index", count_index_case_seeds()},
        {"certificate", certificate_case_seeds()},
    };
    const char* again = "; write the corpus again: rm -r fuzz/corpus && "
                        "build/tests/reliability/write_fuzz_seeds build/stagetally/stagetally "
                        "fuzz/corpus";
    for (const auto& [target, seeds] : targets) {
        const fs::path dir = fs::path(FUZZ_DIR) / "corpus" / target;
        std::set<std::string> names;
        for (const Seed& seed : seeds) {
            EXPECT_TRUE(names.insert(seed.name).second) << "two seeds named " << seed.name;
            EXPECT_FALSE(seed.name.starts_with(real_seed_prefix)) << seed.name;
            bool exists = false;
            const std::string bytes = read_bytes((dir / seed.name).string(), &exists);
            EXPECT_TRUE(exists) << (dir / seed.name) << " is missing" << again;
            EXPECT_TRUE(!exists || bytes == seed.bytes)
                << (dir / seed.name) << " differs from its seed" << again;
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(names.count(name) == 1 || name.starts_with(real_seed_prefix))
                << entry.path() << " is not a seed write_fuzz_seeds writes" << again;
        }
    }
}

} // namespace

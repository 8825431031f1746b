#include "certmake_runs.hpp"

#include "reference/alphabets.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>

void generate_counts(const std::string& dir, unsigned limit) {
    std::filesystem::create_directories(dir);
    for (unsigned a = 1; a <= reference::slot_count(limit); ++a) {
        const auto r = run_process({STAGETALLY_BIN, std::to_string(limit), "21", std::to_string(a),
                                    dir + "/" + count_file(a)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
}

std::string count_file(std::uint32_t alphabet) {
    char name[32];
    std::snprintf(name, sizeof name, "alphabet_%04u.bin", alphabet);
    return name;
}

std::string certificate_file(std::uint32_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "q_%04u.json.gz", n);
    return name;
}

std::string gunzip(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in)
        return "";
    std::string text;
    char buf[4096];
    int got;
    while ((got = gzread(in, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(got));
    gzclose(in);
    return text;
}

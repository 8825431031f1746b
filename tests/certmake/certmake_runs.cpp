/*
 * Formats a certificate's file name from n and reads a certificate back through zlib.
 */
#include "certmake_runs.hpp"

#include <zlib.h>

#include <cstdio>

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
    // gzread gives 0 at the end and -1 on error; either keeps the text so far.
    while ((got = gzread(in, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(got));
    gzclose(in);
    return text;
}

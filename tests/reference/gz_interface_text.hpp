#pragma once
// A file's text through zlib's gz interface alone: the second route for
// certaudit's certificate reader, which inflates some files with ISA-L.
// Header-only, so that the fuzz build can use it without the test library.
#include <zlib.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace reference {

// The text, or nothing if the file does not open, reading or closing
// reports an error, or it holds more than `most` bytes.
inline std::optional<std::string>
gz_interface_text(const std::string& path,
                  std::size_t most = std::numeric_limits<std::size_t>::max()) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::nullopt;
    std::string text;
    char buffer[32768];
    int got;
    while ((got = gzread(file, buffer, sizeof buffer)) > 0 && text.size() <= most)
        text.append(buffer, static_cast<std::size_t>(got));
    if (gzclose(file) != Z_OK || got < 0 || text.size() > most)
        return std::nullopt;
    return text;
}

} // namespace reference

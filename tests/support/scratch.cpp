/*
 * Ties a uniquely named directory under /tmp to the lifetime of a ScratchDir object.
 */
#include "support/scratch.hpp"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

ScratchDir::ScratchDir() {
    char name[] = "/tmp/tally_test_XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

ScratchDir::~ScratchDir() {
    // The error_code overloads report failures without throwing, which matters because an
    // exception leaving a destructor ends the program.
    std::error_code ec;
    // Tests may leave read-only files or directories behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // Removal is tried even if the walk above stopped early.
    std::filesystem::remove_all(path_, ec);
}

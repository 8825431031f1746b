#pragma once
// Publication of a finished count file: the temporary output is synced to
// stable storage, renamed over the output, and the directory entry synced.
// Without the two syncs a crash shortly after the rename could leave an
// empty or missing file under the published name.
#include <string>

namespace plaintally {

// The directory holding path's entry: its parent, or "." for a bare name.
std::string directory_of(const std::string& path);

// Opens path with the given open(2) flags and fsyncs it; fails with
// "replay output failure" if either step fails.
void sync_path(const std::string& path, int flags);

// sync temporary, rename it to output ("replay rename failure"), sync the
// output's directory. A sync failure is "replay output failure".
void publish(const std::string& temporary, const std::string& output);

} // namespace plaintally

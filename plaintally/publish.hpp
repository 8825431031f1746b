#pragma once
// Publication of a finished count file. The temporary output is opened
// without following a symbolic link and without truncation, and only the
// writer that holds an exclusive lock on it truncates and writes it; the
// lock is kept until after the rename, so two runs on one output path never
// write into the same file. The file is synced to stable storage, renamed
// over the output, and the directory entry synced: without the two syncs a
// crash shortly after the rename could leave an empty or missing file under
// the published name.
#include <ext/stdio_filebuf.h>

#include <ostream>
#include <string>

namespace plaintally {

// A stream buffer over the locked descriptor of the temporary output; built
// on -1 it is not open and every write to its stream fails.
using ReplayBuffer = __gnu_cxx::stdio_filebuf<char>;

// The directory holding path's entry: its parent, or "." for a bare name.
std::string directory_of(const std::string& path);

// Opens path with the given open(2) flags and fsyncs it; fails with
// "replay output failure" if either step fails.
void sync_path(const std::string& path, int flags);

// Opens temporary for writing (created if absent) without waiting, locks it
// and truncates it. Returns the descriptor, or -1 when it cannot be opened,
// is a symbolic link, a FIFO or anything but a regular file, has a second
// link, is locked by another writer, or no longer carries the name once
// locked: that failure is not reported here but by the stream's state at
// the end of the run.
int open_temporary(const std::string& temporary);

// fsyncs the descriptor held, renames temporary to output ("replay rename
// failure"), syncs output's directory, and closes held in every case. A sync
// failure is "replay output failure".
void publish(int held, const std::string& temporary, const std::string& output);

// Closes the stream and its buffer, keeping the lock through a second
// descriptor, then publishes. A stream or buffer that failed, including one
// that was never opened, is "replay output failure".
void close_and_publish(std::ostream& out, ReplayBuffer& buffer, const std::string& temporary,
                       const std::string& output);

} // namespace plaintally

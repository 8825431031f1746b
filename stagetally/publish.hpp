#pragma once
// Publication of a count file. The temporary output is opened without
// following a symbolic link and without truncation, and only the writer
// holding an exclusive lock on it truncates and writes it; the lock is held
// until after the rename, so two runs on one output path can never write
// into the same file, and a finished run's inode cannot be reopened by
// another writer between its close and its rename.
#include <ext/stdio_filebuf.h>

#include <ostream>
#include <string>

namespace stagetally {

// A stream buffer over the locked descriptor of the temporary output.
using OutputBuffer = __gnu_cxx::stdio_filebuf<char>;

// Opens temporary for writing (created if absent) without waiting, locks it
// and truncates it; returns the descriptor. Fails with "cannot open
// temporary output" when it cannot be opened, is a symbolic link, a FIFO or
// anything but a regular file, has a second link, is locked by another
// writer, or no longer carries the name once locked.
int open_temporary(const std::string& temporary);

// Closes the stream ("output failure" if it or its buffer failed), syncs the
// file ("output failure"), renames it over output ("rename failure") and
// syncs output's directory ("output failure"). The lock is released last.
void publish(std::ostream& out, OutputBuffer& buffer, const std::string& temporary,
             const std::string& output);

} // namespace stagetally

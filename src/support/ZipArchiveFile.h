// Opens a zip archive for minizip's reader through a read buffer of its own: positioned reads
// of 256 KiB, so the reader's many small reads and seeks (one pair per 16 KiB of entry data
// through stdio) cost one system call per block. The file is opened close-on-exec without a
// lock, as stdio opens it.
// Threads: an archive belongs to one thread at a time, as minizip's handles do.
// Errors: null when the file cannot be opened or the buffer cannot be had; a failed read is
// minizip's read error. Nothing throws.
#pragma once

#include <string>

#include <unzip.h>

// An archive handle for unzClose; null on failure.
unzFile OpenZipArchive(const std::string& path);

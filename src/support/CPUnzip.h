// Extracts a zip archive into the current directory.
// Each file entry is written to a temporary file beside its target and renamed over the
// target only when complete, so readers never see half a file and two extractions of the
// same path never interleave; a failing entry leaves the old file. Names with "..", absolute
// names and drive names fail. Entry times are stamped (DOS time read as local time with the
// offset in force now); execute bits come from the entry's Unix attributes.
// One object per thread; separate objects may extract in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/IUnzipCheck.h"

// Caps against hostile archives.
inline constexpr uint64_t kUnzipMaxEntries = 100000;
inline constexpr uint64_t kUnzipMaxEntrySize = 4ull * 1024 * 1024 * 1024;  // bytes out

class CPUnzip {
public:
    CPUnzip();
    virtual ~CPUnzip();
    CPUnzip(const CPUnzip&) = delete;
    CPUnzip& operator=(const CPUnzip&) = delete;

    // 1 when every entry was extracted (an empty archive too), 0 otherwise; the first failing
    // entry ends the run, earlier entries stay extracted.
    int Unzip(const std::string& archivePath);
    // check (not owned, null: none) sees every file entry of the following extractions; an
    // entry it refuses fails the archive as a damaged one does, and its target stays.
    void SetCheck(IUnzipCheck* check);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One CPUnzip over archivePath.
int UnzipArchive(const std::string& archivePath);

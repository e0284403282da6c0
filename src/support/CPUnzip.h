// Extracts a zip archive into the current directory.
// Each file entry is written to a temporary file, flushed to the device and renamed over the
// target only when complete, so readers never see half a file, a power loss leaves the old or
// the new file, and two extractions of the same path never interleave; a failing entry leaves
// the old file. The folders renamed into are flushed once the archive is done. Names with
// "..", absolute names and drive names fail. Entry times are stamped (DOS time read as local
// time with the offset in force now); execute bits come from the entry's Unix attributes.
// One object per thread; separate objects may extract in parallel. Failures are results and
// a report, never a log line: the caller knows what the archive was for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/IUnzipCheck.h"

// Caps against hostile archives whatever the caller allows.
inline constexpr uint64_t kUnzipMaxEntries = 100000;
inline constexpr uint64_t kUnzipMaxEntrySize = 4ull * 1024 * 1024 * 1024;  // bytes out

struct UnzipOptions {
    // Bytes all entries together may inflate to. An archive whose entries declare more is
    // refused before anything is written; inflating stops before the bytes pass it, whatever
    // the entries declare.
    uint64_t maxTotalBytes = kUnzipMaxEntrySize;
    // Folder (made when missing) for the temporary files, so that a run that dies leaves them
    // in one place to empty; it must lie in the current directory's file system. A target on
    // another file system (a subfolder mounted or linked elsewhere) gets its temporary file
    // beside it, for the rename to stay atomic. Empty: every temporary file lies beside its
    // target.
    std::string stagingDir;
};

enum class UnzipFault {
    None,
    Archive,  // not a zip, damaged or unreadable data, an unsafe or unsupported entry
    Cap,      // the entries declare or inflate to more than maxTotalBytes
    NoSpace,  // the file system has less room than the entries declare
    Write,    // a local file or folder could not be made, written or flushed
    Rename,   // a finished file could not replace its target (also: held by another open)
};

// What ended an extraction; the first fault wins.
struct UnzipReport {
    UnzipFault fault = UnzipFault::None;
    std::string path;        // NoSpace, Write, Rename: the local file or folder concerned
    int error = 0;           // Write, Rename: the system's error number
    uint64_t needed = 0;     // Cap: bytes declared or inflated; NoSpace: bytes declared
    uint64_t available = 0;  // NoSpace: free bytes found
};

class CPUnzip {
public:
    CPUnzip();
    virtual ~CPUnzip();
    CPUnzip(const CPUnzip&) = delete;
    CPUnzip& operator=(const CPUnzip&) = delete;

    // 1 when every entry was extracted (an empty archive too), 0 otherwise; the first failing
    // entry ends the run, earlier entries stay extracted. The cap and free-space checks on the
    // declared sizes come before the first entry, so they fail the archive with nothing
    // written. report (optional) says why.
    int Unzip(const std::string& archivePath, const UnzipOptions& options = {},
              UnzipReport* report = nullptr);
    // check (not owned, null: none) sees every file entry of the following extractions; an
    // entry it refuses fails the archive as a damaged one does, and its target stays.
    void SetCheck(IUnzipCheck* check);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One CPUnzip over archivePath.
int UnzipArchive(const std::string& archivePath, const UnzipOptions& options = {},
                 UnzipReport* report = nullptr);

// Empties a staging folder left by runs that ended before their extractions did: removes
// every plain file in it that no live extraction holds open (their temporary files stay
// locked while written), then the folder itself when it is empty. Call it while no other
// run of this installation can start (the single-instance guard held). The number of files
// removed.
int RemoveStaleStaging(const std::string& stagingDir);

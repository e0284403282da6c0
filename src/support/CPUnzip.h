// Extracts a zip archive into the current directory.
// Each file entry is written to a temporary file and, once complete, staged in a commit group
// (CCommitGroup), which flushes the batch's files to the device, renames each over its target
// and flushes the folders renamed into once per batch: readers never see half a file, a power
// loss leaves the old or the new file, and two extractions of the same path never interleave;
// a failing entry leaves the old file. Names with
// "..", absolute names and drive names fail. Entry times are stamped (DOS time read as local
// time with the offset in force now); execute bits come from the entry's Unix attributes.
// One object per thread; separate objects may extract in parallel. Failures are results and
// a report, never a log line: the caller knows what the archive was for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/IUnzipCheck.h"
#include "support/UnzipReport.h"

class CCommitGroup;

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
    // Folders of the current directory (one component each) that no entry may write into or
    // be: the caller's working folders, compared as IsInFolder does (case aside); the staging
    // folder is one whenever it is given as one component. An entry naming one fails the
    // archive like an entry naming a parent folder.
    std::vector<std::string> reservedDirs;
    // The group that commits the finished files (not owned), under ticket (its Begin's). With
    // a group, Unzip's result and report cover the extraction alone, and the group's End for
    // ticket tells when and whether its files are in place. Null: a group of the extraction's
    // own, committed before Unzip returns (its result covers the commit too).
    CCommitGroup* commit = nullptr;
    uint64_t ticket = 0;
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

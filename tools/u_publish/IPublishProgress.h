// Progress of the archiving, the long part of a publication. Publish calls it from its
// compression threads, one call at a time (it holds a lock around each); an implementation
// needs no lock of its own but must not call back into the publisher.
#pragma once

#include <cstdint>
#include <string>

class IPublishProgress {
public:
    virtual ~IPublishProgress() = default;
    // Before the first archive: how many files and bytes will be compressed.
    virtual void OnArchiveStart(size_t files, uint64_t bytes) = 0;
    // After each archive: the file just done and the totals so far.
    virtual void OnArchived(const std::string& rel, size_t files_done, uint64_t bytes_done) = 0;
    // After the last archive (also when archiving stopped at an error).
    virtual void OnArchiveEnd() = 0;
};

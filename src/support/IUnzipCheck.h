// Checks the file entries of an extraction before they replace anything (CPUnzip::SetCheck).
// Called on the extracting thread, one entry at a time, in archive order; folder entries are
// not shown. Implementations do not throw.
#pragma once

#include <cstddef>
#include <string>

class IUnzipCheck {
public:
    virtual ~IUnzipCheck() = default;
    // A file entry (its name with '\' read as '/') is about to be written; false refuses it.
    virtual bool OnEntryBegin(const std::string& name) = 0;
    // Its bytes, in order, as they are written.
    virtual void OnEntryData(const void* data, size_t size) = 0;
    // Written whole, its CRC-32 passed and flushed, not yet in place; false refuses it: the
    // temporary file is removed and the old file stays.
    virtual bool OnEntryEnd(const std::string& name) = 0;
};

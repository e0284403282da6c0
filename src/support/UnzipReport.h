// What ended an extraction or the commit of its files: the fault kinds and the report.
#pragma once

#include <cstdint>
#include <string>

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

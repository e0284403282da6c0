// Reads the single file entry of a zip archive without writing anything: for checks of an
// archive's content before (or instead of) extracting it.
// Stateless; separate calls may run in parallel. Failures are results; nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CZipEntryReader {
public:
    // Receives the entry's bytes in order; false stops the read (and fails it).
    using Sink = std::function<bool(const void* data, size_t size)>;

    // True when the archive at path holds exactly one file entry (folder entries aside) and
    // its bytes, at most maxBytes of them, were read whole and passed the zip's own CRC-32.
    // name gets the entry's name with '\' read as '/' (also on failure, once known).
    // reason (optional) gets why it failed: "not a zip archive", "no file entry", "more than
    // one file entry", "entry larger than allowed", "stopped by its reader" or "damaged entry".
    static bool Read(const std::string& path, uint64_t maxBytes, std::string& name,
                     const Sink& sink, std::string* reason = nullptr);
};

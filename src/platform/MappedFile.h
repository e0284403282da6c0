// A whole file's bytes mapped read-only into memory. Its pages are read from the file as they
// are touched and stay the system's file cache, which it may drop and read again: a large file
// costs address space, not memory the process allocates.
// Ownership: the view is the object's, unmapped by Close, by the next Open and by the
// destructor; the file itself is not held open. Nothing may write the file while it is mapped.
// Threads: an object belongs to one thread at a time. Errors are results; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the file at path when it holds at most maxLength bytes; false (and nothing mapped)
    // when it is longer or cannot be opened or mapped. An empty file maps to no bytes.
    bool Open(const std::string& path, uint64_t maxLength);
    void Close();
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace platform

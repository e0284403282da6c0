// Writes a zip archive over zlib, entry by entry, into a new file. The layout is the one
// every zip reader takes: a local header per entry whose CRC and sizes are filled in once
// its data is written (no data descriptor), a central directory and an end record. Zip64
// records are written where a value passes 32 bits: an entry that may reach 4 GiB reserves
// its local Zip64 field when it begins (ZipWriteEntry::zip64), and the Zip64 end records
// follow an archive whose directory starts at 4 GiB or lists more than 65,535 entries.
// Threads: an object belongs to one thread. Errors are results: the first failure ends the
// archive (every later call fails) and Error() says what failed; nothing throws. The file of
// an archive not closed whole stays as it is for the caller to remove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct ZipWriteEntry {
    std::string name;      // as stored
    uint32_t dosTime = 0;  // date << 16 | time
    uint16_t madeBy = 20;  // host << 8 | version (3 << 8: Unix, with its mode bits below)
    uint16_t flags = 0;    // general purpose bits the caller sets (UTF-8 name: 1 << 11)
    uint32_t externalAttributes = 0;
    uint16_t method = 8;  // 0 stored, 8 deflated
    int level = -1;       // zlib's compression level; -1 its default
    bool zip64 = false;   // room for Zip64 sizes in the local header
};

class CZipWriter {
public:
    CZipWriter();
    ~CZipWriter();
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;

    // Creates path (an existing file is emptied).
    bool Open(const std::string& path);
    // Starts an entry; the one before must have ended.
    bool BeginEntry(const ZipWriteEntry& entry);
    bool Write(const void* data, size_t size);
    // Ends what a deflated entry holds so far on a byte boundary with an empty dictionary (a
    // full flush), so the data from here on inflates alone (chunked archives, docs/CHUNKS.md).
    bool FlushEntry();
    // Where the next byte goes in the archive (what is written and what waits in buffers).
    uint64_t Position() const;
    bool EndEntry();
    // A whole entry whose data is given as it is to stand in the archive (already deflated
    // for method 8), declaring crc and uncompressedSize whether or not they are the data's.
    bool AddRawEntry(const ZipWriteEntry& entry, const void* data, size_t size, uint32_t crc,
                     uint64_t uncompressedSize);
    // Writes the directory and the end records and closes the file.
    bool Close(const std::string& comment = std::string());
    // What failed first; empty while nothing did.
    const std::string& Error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

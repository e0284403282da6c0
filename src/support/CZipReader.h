// Reads zip archives over zlib: the central directory one entry at a time, and an entry's
// bytes copied or inflated, held to the sizes the directory declares and CRC-checked. What
// published archives use is supported: stored and deflated entries, data descriptors, Zip64
// sizes, offsets and end records. Everything else (encryption, other methods, archives split
// over disks, entries that overlap or lie outside the file) is refused with its own result.
// Every offset, length and count read from the archive is checked against the file's length
// and the caps before it is used; no allocation follows a size read from the archive.
// The file is read with positioned reads of 256 KiB blocks, one block for the directory and
// one for the entries, so walking the directory and reading entries cost a system call per
// block. A raw stream at a known offset (a deflate segment of an archive) reads the same way
// (OpenStream).
// Threads: an object belongs to one thread at a time; separate objects may read the same
// archive in parallel. Errors are results; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class ZipResult {
    Ok,
    End,             // no entry after the last one; an entry's bytes were all read and checked
    Open,            // the file could not be opened (or the buffers had)
    Read,            // the file could not be read
    NotZip,          // no end record
    MultiDisk,       // split over disks
    TooManyEntries,  // more entries than the caller allows
    Directory,       // a directory record damaged, cut or outside the directory
    Extra,           // an extra field that runs past its record
    Zip64,           // a saturated field without its Zip64 value, or a damaged Zip64 record
    Outside,         // an entry's header or data outside the file's entry area
    Overlap,         // an entry starting inside the one before it
    LocalHeader,     // the local header missing or disagreeing with the directory
    Encrypted,       // an encrypted entry
    Method,          // a method other than stored and deflated
    TooLarge,        // an entry declaring more bytes than the caller allows
    Data,            // damaged data: a stream that fails, ends early or runs long
    Crc,             // the bytes do not match the CRC-32 declared
    State,           // called out of order (no archive, no current entry, no open entry)
};

// A short English phrase for a result ("crc mismatch"), for error texts.
const char* ZipResultText(ZipResult result);

// One entry as the central directory lists it, Zip64 values applied.
struct ZipEntry {
    std::string name;  // as stored: no conversion of '\' or the code page
    uint16_t madeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dosTime = 0;  // date << 16 | time
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    // Where the entry's data starts: known once LocateData or OpenEntry passed, else 0.
    uint64_t dataOffset = 0;
};

inline constexpr uint64_t kZipMaxEntries = 100000;

class CZipReader {
public:
    CZipReader();
    ~CZipReader();
    CZipReader(const CZipReader&) = delete;
    CZipReader& operator=(const CZipReader&) = delete;

    // Opens the archive and reads its end records (not yet the entries). An archive listing
    // more than maxEntries entries is refused. Any archive open before is closed first.
    ZipResult Open(const std::string& path, uint64_t maxEntries = kZipMaxEntries);
    void Close();
    bool IsOpen() const;
    // What the end record declares; the directory may still end before.
    uint64_t EntryCount() const;
    uint64_t ArchiveLength() const;

    // Makes the first (First) or the next (Next) directory record the current entry: Ok, End
    // past the last one (and for an archive of none), or why the record cannot be read; the
    // walk ends on a failure. Ends any entry read under way.
    ZipResult First();
    ZipResult Next();
    // The current entry; an empty one before First and after a failure.
    const ZipEntry& Current() const;
    // Index of the current entry in the directory.
    uint64_t CurrentIndex() const;

    // Reads the current entry's local header, checks it against the directory and sets
    // Current().dataOffset. Ends any entry read under way.
    ZipResult LocateData();
    // Starts reading the current entry's bytes (LocateData first): TooLarge when it declares
    // more than maxSize, Encrypted or Method for what is not read.
    ZipResult OpenEntry(uint64_t maxSize = UINT64_MAX);
    // Starts reading a raw stream of the open archive: compressedSize bytes at offset, stored
    // (copied) or deflated (inflated), that must come to exactly size bytes, and to crc when
    // given. The current entry stays as it is.
    ZipResult OpenStream(uint64_t offset, uint64_t compressedSize, uint16_t method, uint64_t size,
                         const uint32_t* crc);
    // The next bytes of the open entry or stream: Ok with *got > 0, End with *got 0 once all
    // of them were read and their size and CRC passed, or the failure (which closes it).
    ZipResult Read(void* buffer, size_t capacity, size_t* got);
    void CloseEntry();

    // size bytes of the archive at offset, through the entries' block; Read when any of them
    // lies past the end. For callers that read records of their own.
    ZipResult ReadAt(uint64_t offset, void* buffer, size_t size);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The chunk map published beside a chunked archive ("<archive>.cmap", docs/CHUNKS.md): the
// file's chunks in order, each with its place in the file, the place of its deflate data in
// the archive and the SHA-256 of its bytes. The map itself is checked by the SHA-256 and size
// its item's record carries (the "CMP1" field), so a reader trusts its entries only after
// Parse has checked that they tile the file and the archive's entry data without a gap.
// Little-endian throughout:
//
//   header (56): "UCM1", entry count (u32), file size (u64), min size (u32), mask bits (u32),
//                max size (u32), the entry's DOS date and time (u32), seed (u64), archive
//                offset of the first chunk (u64: where the entry's data begins), the
//                entry's Unix mode (u32, 0: none), zero (u32)
//   entry (56):  file offset (u64), archive offset (u64), deflated length (u32),
//                length (u32), SHA-256 of the chunk's bytes (32)
//
// Threads: a plain value. Errors: Parse returns false with a reason; nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/ChunkRule.h"

struct ChunkEntry {
    uint64_t fileOffset = 0;
    uint64_t archiveOffset = 0;
    uint32_t packedSize = 0;  // deflate bytes in the archive
    uint32_t size = 0;        // bytes in the file
    std::array<uint8_t, 32> sha{};
};

class CChunkMap {
public:
    static constexpr size_t kHeaderSize = 56;
    static constexpr size_t kEntrySize = 56;

    ChunkRule rule;
    uint64_t fileSize = 0;
    uint64_t dataOffset = 0;  // of the first chunk's deflate data in the archive
    uint32_t dosTime = 0;     // the entry's, as the archive holds it (date << 16 | time)
    uint32_t mode = 0;        // the entry's Unix mode bits (0: none recorded)
    std::vector<ChunkEntry> entries;

    // The map's bytes.
    std::string Serialize() const;
    // Reads bytes as a map and checks it: a valid rule, the entries back to back from file
    // offset 0 to fileSize and from dataOffset on in the archive, every length 1..maxSize
    // (only the last may be below minSize), every deflated length above 0 and at most
    // DeflateBound(size), an empty file without entries. False with why in error.
    bool Parse(const std::string& bytes, std::string& error);
    // The most deflate bytes a chunk of size bytes may take (zlib's bound plus the flush).
    static uint64_t DeflateBound(uint64_t size);
    // Moves dataOffset and every entry's archive offset with it.
    void SetDataOffset(uint64_t offset);
    // Where the last chunk's deflate data ends (dataOffset for an empty map).
    uint64_t DataEnd() const;
};

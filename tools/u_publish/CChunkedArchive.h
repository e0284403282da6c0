// The chunked archive of one large file (docs/CHUNKS.md): one zip entry whose deflate stream
// is cut by the chunk rule, each chunk ended with a full flush so it inflates alone, and its
// chunk map beside it. The zip is an ordinary one (correct CRC and sizes, Zip64 where needed),
// so every zip reader and every updater extracts it whole.
// Threads: a function of its arguments; several may run at once on different files.
// Errors: results with a one-line reason; nothing throws; a failed write leaves no file.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/CSha256.h"
#include "support/ChunkRule.h"
#include "wire/SignedFields.h"

struct ChunkedEntry {
    std::string name;  // as stored
    uint32_t dosTime = 0;
    uint32_t mode = 0;     // Unix mode bits, kept in the entry and the map
    uint16_t madeBy = 0;   // host << 8 | version
    uint16_t flags = 0;    // general purpose bits (UTF-8 name: 1 << 11)
    uint64_t size = 0;     // the file's size as walked; a file that changed since fails
};

struct ChunkedOutput {
    uint32_t crc = 0;      // of the file
    Sha256Digest file{};   // of the file
    Sha256Digest zip{};    // of the archive
    uint64_t zipSize = 0;
    ItemChunks chunks;     // the record's "CMP1" field: the map's hash and size, the rule
};

// Reads the file open as fd from its start and writes target (through target + ".part") and
// its map target + ".cmap".
bool WriteChunkedArchive(int fd, const std::string& target, const ChunkedEntry& entry,
                         const ChunkRule& rule, ChunkedOutput& out, std::string& error);

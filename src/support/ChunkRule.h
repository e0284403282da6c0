// The content-defined cut rule of chunked archives (docs/CHUNKS.md): a gear rolling hash over
// a fixed table of 256 64-bit values generated from a seed, cutting where the hash's top bits
// are zero. Both the publisher and the engine cut with it, so it is part of the format:
// every parameter stands in the item's record and in the chunk map, and a change of the rule
// is a new seed or new parameters, never a change of this code.
// Threads: a ChunkRule and its table are plain values; a CChunkCutter belongs to one thread.
// Errors: none; invalid parameters are refused by ChunkRule::IsValid before use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/FileSystem.h"

struct ChunkRule {
    uint32_t minSize = 16u << 10;  // no cut before this many bytes
    uint32_t maskBits = 16;        // the top bits that must be zero: 2^bits bytes on average
    uint32_t maxSize = 256u << 10; // a cut here at the latest
    uint64_t seed = 0x50656C6D6F72ull;  // of the gear table

    // Bounds a reader accepts from an untrusted record: 64 <= min < max <= 16 MiB, 8..30 bits.
    bool IsValid() const;
    bool operator==(const ChunkRule&) const = default;
};

// The gear table of seed: splitmix64 run from seed, one value per entry in order.
std::array<uint64_t, 256> MakeGearTable(uint64_t seed);

// Finds the cuts of one stream fed in pieces. A chunk ends after the byte at which the hash
// h = (h << 1) + table[byte], restarted at 0 with each chunk, has its top maskBits bits zero,
// once the chunk holds at least minSize bytes; or at maxSize bytes; or at the stream's end.
// The hash depends on the last 64 bytes only, so bytes before minSize - 64 are skipped.
class CChunkCutter {
public:
    explicit CChunkCutter(const ChunkRule& rule);

    // How many of the size bytes at data belong to the current chunk: size when it goes on
    // past them, else the count up to and including its last byte (the cutter then starts the
    // next chunk). Feed the rest again.
    size_t Scan(const uint8_t* data, size_t size, bool& cut);
    // Bytes of the current chunk so far.
    uint64_t Pending() const { return m_length; }

private:
    ChunkRule m_rule;
    std::array<uint64_t, 256> m_table;
    uint64_t m_mask;
    uint64_t m_hash = 0;
    uint64_t m_length = 0;
};

// Told of each chunk in order: its offset in the stream, its bytes (valid during the call).
// False stops the cut.
using ChunkVisitor = std::function<bool(uint64_t offset, const uint8_t* data, size_t size)>;

// Cuts the file from its current position to its end by rule, reading it in blocks of 4 MiB
// (memory: 4 MiB + maxSize). False on a read error or when visit stopped; total (optional)
// gets the bytes cut.
bool CutFile(platform::FileHandle file, const ChunkRule& rule, const ChunkVisitor& visit,
             uint64_t* total = nullptr);

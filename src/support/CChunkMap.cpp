/*
 * Writes a chunk map as bytes and reads it back with its checks. Serialize and Parse share one
 * fixed layout, so a field added, moved or resized in one must change in the other. Put and Get
 * copy values in the machine's byte order, which gives the little-endian format on little-endian
 * machines.
 */
#include "support/CChunkMap.h"

#include <cstring>

namespace {

// "UCM1" read as a little-endian word.
constexpr uint32_t kMapMagic = 0x314D4355u;

// The width written follows the argument's type, so changing a field's type changes the format;
// hence the casts to uint32_t in Serialize.
template <typename T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T Get(const char* at) {
    // Copied because a field inside the string need not be aligned for T.
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

// A chunk of 65536 bytes may take 65536 + 16 + 4 + 0 + 35 = 65591.
uint64_t CChunkMap::DeflateBound(uint64_t size) {
    // zlib's deflateBound for the default settings, plus the empty stored block of a full
    // flush (5 bytes) and the final block (up to 10).
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + 6 + 16;
}

void CChunkMap::SetDataOffset(uint64_t offset) {
    // The old dataOffset is needed until the last entry has moved: with 1000 and an entry at 1100,
    // a new offset of 40 puts that entry at 140.
    for (ChunkEntry& e : entries) e.archiveOffset = e.archiveOffset - dataOffset + offset;
    dataOffset = offset;
}

uint64_t CChunkMap::DataEnd() const {
    if (entries.empty()) return dataOffset;
    return entries.back().archiveOffset + entries.back().packedSize;
}

std::string CChunkMap::Serialize() const {
    std::string out;
    out.reserve(kHeaderSize + entries.size() * kEntrySize);
    Put(out, kMapMagic);
    Put(out, uint32_t(entries.size()));
    Put(out, fileSize);
    Put(out, rule.minSize);
    Put(out, rule.maskBits);
    Put(out, rule.maxSize);
    Put(out, dosTime);
    Put(out, rule.seed);
    Put(out, dataOffset);
    Put(out, mode);
    Put(out, uint32_t(0));
    for (const ChunkEntry& e : entries) {
        Put(out, e.fileOffset);
        Put(out, e.archiveOffset);
        Put(out, e.packedSize);
        Put(out, e.size);
        out.append(reinterpret_cast<const char*>(e.sha.data()), e.sha.size());
    }
    return out;
}

// On false, entries is empty, but the header fields may already hold what was read.
bool CChunkMap::Parse(const std::string& bytes, std::string& error) {
    entries.clear();
    if (bytes.size() < kHeaderSize) {
        error = "map shorter than its header";
        return false;
    }
    const char* p = bytes.data();
    if (Get<uint32_t>(p) != kMapMagic) {
        error = "not a chunk map";
        return false;
    }
    const uint32_t count = Get<uint32_t>(p + 4);
    fileSize = Get<uint64_t>(p + 8);
    rule.minSize = Get<uint32_t>(p + 16);
    rule.maskBits = Get<uint32_t>(p + 20);
    rule.maxSize = Get<uint32_t>(p + 24);
    dosTime = Get<uint32_t>(p + 28);
    rule.seed = Get<uint64_t>(p + 32);
    dataOffset = Get<uint64_t>(p + 40);
    mode = Get<uint32_t>(p + 48);
    if (!rule.IsValid() || Get<uint32_t>(p + 52) != 0) {
        error = "map with an invalid cut rule";
        return false;
    }
    // Checked before the resize, so a wrong count cannot ask for a huge allocation; dividing
    // avoids the overflow that count * kEntrySize could have. A map of 168 bytes holds (168 - 56)
    // / 56 = 2 entries.
    if ((bytes.size() - kHeaderSize) / kEntrySize != count ||
        (bytes.size() - kHeaderSize) % kEntrySize != 0) {
        error = "map size does not match its entry count";
        return false;
    }
    entries.resize(count);
    // The places where the next entry must start in the file and the archive; any gap, overlap or
    // wrong order shows as a mismatch.
    uint64_t file = 0;
    uint64_t archive = dataOffset;
    for (uint32_t i = 0; i < count; ++i) {
        const char* e = p + kHeaderSize + size_t(i) * kEntrySize;
        ChunkEntry& entry = entries[i];
        entry.fileOffset = Get<uint64_t>(e);
        entry.archiveOffset = Get<uint64_t>(e + 8);
        entry.packedSize = Get<uint32_t>(e + 16);
        entry.size = Get<uint32_t>(e + 20);
        memcpy(entry.sha.data(), e + 24, entry.sha.size());
        const bool last = i + 1 == count;
        if (entry.fileOffset != file || entry.archiveOffset != archive || entry.size == 0 ||
            entry.size > rule.maxSize || (!last && entry.size < rule.minSize) ||
            entry.packedSize == 0 || entry.packedSize > DeflateBound(entry.size)) {
            error = "map entry " + std::to_string(i) + " out of place";
            entries.clear();
            return false;
        }
        file += entry.size;
        archive += entry.packedSize;
    }
    // Without entries the sum stays 0, so an empty map passes only for an empty file.
    if (file != fileSize) {
        error = "map entries do not cover the file";
        entries.clear();
        return false;
    }
    return true;
}

// The chunk map's reader on arbitrary bytes. Properties:
//  - a map that reads has a valid rule and entries that tile the file from 0 to its size and
//    the archive from its data offset on, each within the rule's and zlib's bounds;
//  - written back it gives the input byte for byte, and reads again the same;
//  - a map that does not read leaves no entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzUtil.h"
#include "support/CChunkMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CChunkMap map;
    std::string error;
    if (!map.Parse(bytes, error)) {
        FUZZ_CHECK(map.entries.empty());
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(map.rule.IsValid());
    uint64_t file = 0, archive = map.dataOffset;
    for (size_t i = 0; i < map.entries.size(); ++i) {
        const ChunkEntry& e = map.entries[i];
        FUZZ_CHECK(e.fileOffset == file && e.archiveOffset == archive);
        FUZZ_CHECK(e.size >= 1 && e.size <= map.rule.maxSize);
        FUZZ_CHECK(i + 1 == map.entries.size() || e.size >= map.rule.minSize);
        FUZZ_CHECK(e.packedSize >= 1 && e.packedSize <= CChunkMap::DeflateBound(e.size));
        file += e.size;
        archive += e.packedSize;
    }
    FUZZ_CHECK(file == map.fileSize);
    FUZZ_CHECK(archive == map.DataEnd());
    FUZZ_CHECK(map.Serialize() == bytes);
    CChunkMap again;
    FUZZ_CHECK(again.Parse(map.Serialize(), error));
    FUZZ_CHECK(again.entries.size() == map.entries.size() && again.fileSize == map.fileSize);
    return 0;
}

/*
 * Compresses one file into a zip entry, chunk by chunk, and records where each chunk lies in the
 * file and in the archive. CutFile drives the work: its callback feeds the CRC, the whole-file
 * hash, the zip writer and the map. After the zip is closed, the map is written first and the
 * archive is renamed into place second, so the map is there by the time the new archive appears.
 */
#include "CChunkedArchive.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "support/CChunkMap.h"
#include "support/CZipWriter.h"

namespace fs = std::filesystem;

namespace {

bool WriteWhole(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + ".part";
    FILE* f = fopen(tmp.c_str(), "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
    // write.
    if (f && fclose(f) != 0) ok = false;
    std::error_code ec;
    if (ok) fs::rename(tmp, path, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

bool WriteChunkedArchive(int fd, const std::string& target, const ChunkedEntry& entry,
                         const ChunkRule& rule, ChunkedOutput& out, std::string& error) {
    out = ChunkedOutput{};
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    const std::string tmp = target + ".part";
    CZipWriter zip;
    if (!zip.Open(tmp)) {
        error = "cannot create " + tmp;
        return false;
    }
    ZipWriteEntry info;
    info.name = entry.name;
    info.dosTime = entry.dosTime;
    // Zip keeps the Unix mode in the upper half of this field: 0100644 is 0x81A4 and becomes
    // 0x81A40000.
    info.externalAttributes = uint32_t(entry.mode & 0xFFFF) << 16;
    info.madeBy = entry.madeBy;
    info.flags = entry.flags;
    info.method = Z_DEFLATED;
    info.level = Z_DEFAULT_COMPRESSION;
    // This must be settled before any data is written, so it goes by the uncompressed size as
    // walked, not by the packed size.
    info.zip64 = entry.size >= 0x7FFFFFFF;
    bool ok = zip.BeginEntry(info);
    CChunkMap map;
    map.rule = rule;
    map.dosTime = entry.dosTime;
    map.mode = entry.mode;
    map.dataOffset = zip.Position();
    uLong crc = crc32(0L, Z_NULL, 0);
    CSha256 whole;
    uint64_t size = 0;
    if (ok) {
        ok = CutFile(fd, rule, [&](uint64_t offset, const uint8_t* data, size_t n) {
            ChunkEntry e;
            // The offset is taken before the chunk is written and the packed size after its flush,
            // so packedSize includes the flush bytes.
            e.fileOffset = offset;
            e.archiveOffset = zip.Position();
            e.size = uint32_t(n);
            crc = crc32(crc, data, uInt(n));
            if (!whole.Update(data, n) || !CSha256::OfBuffer(data, n, e.sha) ||
                !zip.Write(data, n) || !zip.FlushEntry())
                return false;
            e.packedSize = uint32_t(zip.Position() - e.archiveOffset);
            map.entries.push_back(e);
            return true;
        }, &size);
        if (ok && size != entry.size) {
            error = "file changed while publishing: " + entry.name;
            ok = false;
        }
        // The stream ends with an empty final block after the last chunk.
        if (!zip.EndEntry()) ok = false;
    }
    if (!zip.Close()) ok = false;
    if (!ok && error.empty() && !zip.Error().empty()) error = zip.Error();
    // A map without entries is a failure: a source that yields no chunk gets no archive.
    ok = ok && !map.entries.empty();
    if (ok) {
        map.fileSize = size;
        const std::string bytes = map.Serialize();
        ok = whole.Final(out.file) && CSha256::OfBuffer(bytes.data(), bytes.size(),
                                                        out.chunks.mapHash) &&
             WriteWhole(target + ".cmap", bytes);
        out.chunks.mapSize = uint32_t(bytes.size());
    }
    if (ok) {
        out.zipSize = fs::file_size(tmp, ec);
        fs::rename(tmp, target, ec);
        ok = !ec && CSha256::OfFile(target, out.zip);
    }
    if (!ok) {
        if (error.empty()) error = "cannot write " + target;
        fs::remove(tmp, ec);
        fs::remove(target + ".cmap", ec);
        return false;
    }
    out.crc = uint32_t(crc);
    out.chunks.fileSize = size;
    out.chunks.minSize = rule.minSize;
    out.chunks.maskBits = rule.maskBits;
    out.chunks.maxSize = rule.maxSize;
    out.chunks.seed = rule.seed;
    return true;
}

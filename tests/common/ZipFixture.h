// Zip fixtures written with the product's writer (CZipWriter): entries with chosen methods,
// dates and Unix modes, headers patched to methods the writer cannot produce, and declared
// sizes that lie.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "support/CZipWriter.h"

namespace testutil {

// One entry of a zip fixture.
struct ZipSpec {
    std::string name;
    std::string data;
    int method = Z_DEFLATED;  // 0 stored, Z_DEFLATED, or another number (data stored as is)
    uint32_t dosDate = 0;     // date << 16 | time; 0: 2010-05-03 12:00
    uint32_t unixMode = 0;    // when set: made by a Unix host with these mode bits
};

// Bytes that differ from block to block, so a read from the wrong place shows.
inline std::string PatternBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

inline uint32_t DosDate(int y, int mo, int d, int h, int mi, int s) {
    return uint32_t(((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2));
}

// Sets the method field of every header that names name (local and central).
inline void PatchMethod(std::string& zip, const std::string& name, int method) {
    struct Kind {
        const char* sig;
        size_t methodAt, nameLenAt, nameAt;
    };
    const Kind kinds[] = {{"PK\x03\x04", 8, 26, 30}, {"PK\x01\x02", 10, 28, 46}};
    for (const Kind& k : kinds) {
        for (size_t pos = zip.find(k.sig); pos != std::string::npos;
             pos = zip.find(k.sig, pos + 4)) {
            if (pos + k.nameAt > zip.size()) break;
            const size_t len =
                uint8_t(zip[pos + k.nameLenAt]) | (uint8_t(zip[pos + k.nameLenAt + 1]) << 8);
            if (zip.compare(pos + k.nameAt, len, name) != 0 || len != name.size()) continue;
            zip[pos + k.methodAt] = char(method & 0xFF);
            zip[pos + k.methodAt + 1] = char(method >> 8);
        }
    }
}

inline bool WriteZip(const std::string& path, const std::vector<ZipSpec>& entries) {
    CZipWriter z;
    bool ok = z.Open(path);
    for (const ZipSpec& e : entries) {
        ZipWriteEntry w;
        w.name = e.name;
        w.dosTime = e.dosDate ? e.dosDate : DosDate(2010, 5, 3, 12, 0, 0);
        w.madeBy = 0;
        if (e.unixMode) {
            w.externalAttributes = (e.unixMode | 0100000) << 16;
            w.madeBy = (3u << 8) | 20;
        }
        w.method = e.method == Z_DEFLATED ? Z_DEFLATED : 0;
        ok = ok && z.BeginEntry(w) && z.Write(e.data.data(), e.data.size()) && z.EndEntry();
    }
    ok = z.Close() && ok;
    bool patched = false;
    std::string bytes;
    for (const ZipSpec& e : entries) {
        if (e.method == 0 || e.method == Z_DEFLATED) continue;
        if (!patched) bytes = ReadFile(path);
        PatchMethod(bytes, e.name, e.method);
        patched = true;
    }
    if (patched) WriteFile(path, bytes);
    return ok;
}

// One entry whose central directory declares `declared` bytes of `data` (any 32-bit value: a
// lie too). The CRC is the real data's.
struct DeclaredSpec {
    std::string name;
    std::string data;
    uint64_t declared;
};

inline std::string RawDeflate(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline bool WriteZipDeclaring(const std::string& path, const std::vector<DeclaredSpec>& entries) {
    CZipWriter z;
    bool ok = z.Open(path);
    for (const DeclaredSpec& e : entries) {
        ZipWriteEntry w;
        w.name = e.name;
        w.dosTime = DosDate(2010, 5, 3, 12, 0, 0);
        w.madeBy = 0;
        w.level = Z_BEST_SPEED;
        w.zip64 = e.declared >= 0xFFFFFFFF;
        const std::string packed = RawDeflate(e.data);
        const uLong crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(e.data.data()),
                                uInt(e.data.size()));
        ok = ok && z.AddRawEntry(w, packed.data(), packed.size(), uint32_t(crc), e.declared);
    }
    return z.Close() && ok;
}

}  // namespace testutil

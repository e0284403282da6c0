// The zip extraction on arbitrary archives, into a fresh folder each time, under a cap on the
// bytes it may write. Input: two bytes of cap (little-endian, in units of 64 bytes; 0xFFFF:
// the default cap), then the archive. Properties:
//  - nothing is written outside the target folder, and no temporary file stays behind, in
//    the staging folder or beside a target;
//  - never more than the cap, and no file grows past the size its entry declares; an archive
//    whose entries declare more than the cap is refused with nothing written;
//  - the result and the report's fault agree; a run that reports success installed every file
//    entry whole: the last entry of each name, with its declared size and CRC-32;
//  - the reader's own calls over the same bytes: ReadAt gives the file's bytes or fails past
//    its end; a raw stream (OpenStream) at an entry's data gives what OpenEntry gives, and a
//    stream at any offset never gives more bytes than its size, ending only at that size.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "FuzzUtil.h"
#include "support/CPUnzip.h"
#include "support/CZipReader.h"
#include "support/PathUtils.h"
#include "support/ZipLayout.h"

namespace fs = std::filesystem;

namespace {

struct Declared {
    uint64_t size = 0;  // the last entry of the name, which a complete run leaves
    uint32_t crc = 0;
    uint64_t largest = 0;  // of all entries of the name: a failed run may leave an earlier one
};

// The file entries the archive's directory lists, by name, and their declared sizes added up
// as far as the directory reads; false when the archive does not open.
bool ListEntries(const std::string& archive, std::map<std::string, Declared>& files,
                 uint64_t& declaredTotal) {
    CZipReader zip;
    if (zip.Open(archive, kUnzipMaxEntries) != ZipResult::Ok) return false;
    declaredTotal = 0;
    for (ZipResult rc = zip.First(); rc == ZipResult::Ok; rc = zip.Next()) {
        const ZipEntry& info = zip.Current();
        // As the extraction adds them: an entry past the entry cap fails on its own.
        declaredTotal += std::min<uint64_t>(info.uncompressedSize, kUnzipMaxEntrySize + 1);
        const std::string stored = info.name.substr(0, info.name.find('\0'));
        const std::string normal = NormalizePath(stored);
        if (!normal.empty() && normal.back() != '/') {
            Declared& d = files[fs::path(normal).lexically_normal().string()];
            d.size = info.uncompressedSize;
            d.crc = info.crc;
            d.largest = std::max(d.largest, d.size);
        }
    }
    return true;
}

uint32_t FileCrc(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}


// The reader's calls beside the extraction, over the archive's own bytes.
void CheckReader(const std::string& archive, std::string_view bytes, uint32_t seed) {
    CZipReader zip;
    if (zip.Open(archive, kUnzipMaxEntries) != ZipResult::Ok) return;
    FUZZ_CHECK(zip.ArchiveLength() == bytes.size());
    unsigned char buffer[512];
    size_t got = 0;
    // A stream to its end: its bytes (at most cap of them kept) and how it ended.
    const auto drain = [&](std::string* out, uint64_t size) {
        uint64_t total = 0;
        for (;;) {
            const ZipResult r = zip.Read(buffer, sizeof buffer, &got);
            if (r != ZipResult::Ok) {
                FUZZ_CHECK(got == 0);
                FUZZ_CHECK(r != ZipResult::End || total == size);
                return r;
            }
            FUZZ_CHECK(got > 0 && got <= sizeof buffer);
            total += got;
            FUZZ_CHECK(total <= size);
            if (out) out->append(reinterpret_cast<const char*>(buffer), got);
        }
    };
    const auto readAt = [&](uint64_t offset, size_t n) {
        n = std::min(n, sizeof buffer);
        const ZipResult r = zip.ReadAt(offset, buffer, n);
        if (offset <= bytes.size() && n <= bytes.size() - offset) {
            FUZZ_CHECK(r == ZipResult::Ok);
            FUZZ_CHECK(std::memcmp(buffer, bytes.data() + offset, n) == 0);
        } else {
            FUZZ_CHECK(r != ZipResult::Ok);
        }
    };
    constexpr uint16_t kUnread =
        zip::kFlagEncrypted | zip::kFlagStrongEncryption | zip::kFlagMaskedHeaders;
    readAt(seed % (bytes.size() + 2), (seed >> 8) & 0x1FF);
    int streams = 0;
    for (ZipResult rc = zip.First(); rc == ZipResult::Ok && streams < 4; rc = zip.Next()) {
        const ZipEntry entry = zip.Current();
        readAt(entry.localHeaderOffset, 30 + entry.name.size());
        if (zip.LocateData() != ZipResult::Ok) continue;
        const uint64_t dataAt = zip.Current().dataOffset;
        // Small entries only: the cap keeps each input quick.
        if (entry.uncompressedSize > (1u << 20) || entry.compressedSize > bytes.size()) continue;
        ++streams;
        std::string viaEntry, viaStream;
        ZipResult opened = zip.OpenEntry(1u << 20);
        const ZipResult entryEnd =
            opened == ZipResult::Ok ? drain(&viaEntry, entry.uncompressedSize) : opened;
        opened = zip.OpenStream(dataAt, entry.compressedSize, entry.method,
                                entry.uncompressedSize, &entry.crc);
        if (opened == ZipResult::Ok) {
            const ZipResult streamEnd = drain(&viaStream, entry.uncompressedSize);
            // The entry's own checks (encryption) come first; past them both read alike.
            if (!(entry.flags & kUnread) && entryEnd != ZipResult::Method) {
                FUZZ_CHECK(streamEnd == entryEnd);
                FUZZ_CHECK(viaStream == viaEntry);
            }
        }
        // The same data from an offset inside it, with a size of the seed's: bounded.
        const uint64_t skip = entry.compressedSize ? seed % entry.compressedSize : 0;
        const uint64_t size = (seed >> 4) & 0xFFFF;
        if (zip.OpenStream(dataAt + skip, entry.compressedSize - skip,
                           (seed & 1) ? entry.method : 8, size, nullptr) == ZipResult::Ok)
            drain(nullptr, size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return -1;
    const uint32_t capUnits = uint32_t(data[0]) | uint32_t(data[1]) << 8;
    UnzipOptions options;
    if (capUnits != 0xFFFF) options.maxTotalBytes = uint64_t(capUnits) * 64;
    options.stagingDir = "~u_stage";
    data += 2;
    size -= 2;

    // The extraction writes into the current folder; libFuzzer's own paths may be relative.
    static const fs::path home = fs::current_path();
    const fs::path scratch = fuzz::ScratchDir();
    const fs::path archive = scratch / "archive.zip";
    const fs::path out = scratch / "out";
    const fs::path target = out / "program";
    fs::remove_all(out);
    fs::create_directories(target);
    fuzz::WriteFile(archive, std::string_view(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(chdir(target.c_str()) == 0);

    UnzipReport report;
    const int result = UnzipArchive(archive, options, &report);
    FUZZ_CHECK((result == 1) == (report.fault == UnzipFault::None));
    FUZZ_CHECK(report.fault != UnzipFault::Cap || report.needed > options.maxTotalBytes);

    std::map<std::string, Declared> files;
    uint64_t declaredTotal = 0;
    const bool listed = ListEntries(archive, files, declaredTotal);
    FUZZ_CHECK(listed || result == 0 || fs::is_empty(target));
    const bool overCap = listed && declaredTotal > options.maxTotalBytes;
    if (overCap) FUZZ_CHECK(result == 0 && report.fault == UnzipFault::Cap);

    // Only the archive, the output folder and the process's own files in the scratch folder;
    // only the target inside the output folder.
    for (const auto& entry : fs::directory_iterator(scratch)) {
        const std::string name = entry.path().filename();
        FUZZ_CHECK(name == "archive.zip" || name == "out");
    }
    for (const auto& entry : fs::directory_iterator(out)) FUZZ_CHECK(entry.path() == target);

    uint64_t writtenTotal = 0;
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
        FUZZ_CHECK(!entry.is_symlink());
        if (entry.is_directory()) continue;
        FUZZ_CHECK(entry.is_regular_file());
        FUZZ_CHECK(!overCap);
        // Every file is an entry's: a temporary one would have no entry of its name.
        const auto found = files.find(fs::relative(entry.path(), target).string());
        FUZZ_CHECK(found != files.end());
        const uint64_t length = entry.file_size();
        FUZZ_CHECK(length <= kUnzipMaxEntrySize);
        FUZZ_CHECK(length <= found->second.largest);
        writtenTotal += length;
    }
    FUZZ_CHECK(writtenTotal <= declaredTotal);
    FUZZ_CHECK(writtenTotal <= options.maxTotalBytes);

    if (result == 1) {
        for (const auto& [name, declared] : files) {
            const fs::path path = target / name;
            FUZZ_CHECK(fs::is_regular_file(path));
            FUZZ_CHECK(fs::file_size(path) == declared.size);
            FUZZ_CHECK(FileCrc(path) == declared.crc);
        }
    }
    CheckReader(archive, std::string_view(reinterpret_cast<const char*>(data), size), capUnits);
    FUZZ_CHECK(chdir(home.c_str()) == 0);
    return 0;
}

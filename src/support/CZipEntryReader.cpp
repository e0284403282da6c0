#include "support/CZipEntryReader.h"

#include <vector>

#include "support/CZipReader.h"
#include "support/PathUtils.h"

namespace {

constexpr size_t kNameMax = 1024;
constexpr size_t kBlock = size_t(256) << 10;
// An archive of one file may list a few folders beside it; many entries are no such archive.
constexpr uint64_t kMaxEntries = 64;

// The current entry's name with '\' as '/'; false when it is empty or too long.
bool CurrentName(const CZipReader& zip, std::string& name) {
    const std::string& stored = zip.Current().name;
    if (stored.empty() || stored.size() > kNameMax) return false;
    name = NormalizePath(stored);
    return true;
}

}  // namespace

bool CZipEntryReader::Read(const std::string& path, uint64_t maxBytes, std::string& name,
                           const Sink& sink, std::string* reason) {
    name.clear();
    std::string why = "not a zip archive";
    const auto fail = [&] {
        if (reason) *reason = why;
        return false;
    };
    CZipReader zip;
    const ZipResult opened = zip.Open(NormalizePath(path), kMaxEntries);
    if (opened == ZipResult::TooManyEntries) why = "more than one file entry";
    if (opened != ZipResult::Ok) return fail();
    if (zip.EntryCount() == 0) {
        why = "no file entry";
        return fail();
    }
    why = "more than one file entry";
    // Find the one file entry; a second one fails the archive.
    int files = 0;
    uint64_t where = 0;
    bool listed = true;
    ZipResult walk = zip.First();
    for (; walk == ZipResult::Ok; walk = zip.Next()) {
        std::string entry;
        if (!CurrentName(zip, entry)) break;
        if (entry.back() != '/') {
            ++files;
            name = entry;
            where = zip.CurrentIndex();
        }
    }
    if (walk != ZipResult::End) {
        listed = false;
        why = "damaged entry";
    }
    if (files == 0) why = "no file entry";
    if (!listed || files != 1) return fail();
    why = "damaged entry";
    for (walk = zip.First(); walk == ZipResult::Ok && zip.CurrentIndex() < where;
         walk = zip.Next()) {
    }
    if (walk != ZipResult::Ok) return fail();
    if (zip.Current().uncompressedSize > maxBytes) {
        why = "entry larger than allowed";
        return fail();
    }
    if (zip.OpenEntry(maxBytes) != ZipResult::Ok) return fail();
    std::vector<char> block(kBlock);
    uint64_t total = 0;
    for (;;) {
        size_t n = 0;
        // End once the entry was read to its end and its CRC-32 passed.
        const ZipResult read = zip.Read(block.data(), block.size(), &n);
        if (read == ZipResult::End) return true;
        if (read != ZipResult::Ok) return fail();
        total += n;
        if (total > maxBytes) {
            why = "entry larger than allowed";
            return fail();
        }
        if (!sink(block.data(), n)) {
            why = "stopped by its reader";
            return fail();
        }
    }
}

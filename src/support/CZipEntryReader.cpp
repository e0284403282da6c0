#include "support/CZipEntryReader.h"

#include <unzip.h>

#include <vector>

#include "support/PathUtils.h"
#include "support/ZipArchiveFile.h"

namespace {

constexpr size_t kNameMax = 1024;
constexpr unsigned kBlock = 256 * 1024;
// An archive of one file may list a few folders beside it; many entries are no such archive.
constexpr uint64_t kMaxEntries = 64;

// The current entry's name with '\' as '/'; false when it cannot be read.
bool CurrentName(unzFile zip, std::string& name, unz_file_info64& info) {
    char buffer[kNameMax + 1] = {};
    if (unzGetCurrentFileInfo64(zip, &info, buffer, kNameMax, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename == 0 || info.size_filename > kNameMax)
        return false;
    name = NormalizePath(std::string(buffer, info.size_filename));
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
    unzFile zip = OpenZipArchive(NormalizePath(path));
    if (!zip) return fail();
    bool ok = false;
    unz_global_info64 global{};
    const bool opened = unzGetGlobalInfo64(zip, &global) == UNZ_OK;
    if (opened) why = global.number_entry == 0 ? "no file entry" : "more than one file entry";
    if (opened && global.number_entry >= 1 && global.number_entry <= kMaxEntries) {
        // Find the one file entry; a second one fails the archive.
        int files = 0;
        unz64_file_pos where{};
        bool listed = unzGoToFirstFile(zip) == UNZ_OK;
        for (uint64_t i = 0; listed && i < global.number_entry; ++i) {
            std::string entry;
            unz_file_info64 info{};
            if (!CurrentName(zip, entry, info)) {
                listed = false;
                break;
            }
            if (entry.back() != '/') {
                ++files;
                name = entry;
                unzGetFilePos64(zip, &where);
            }
            if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) listed = false;
        }
        unz_file_info64 info{};
        std::string entry;
        if (!listed) why = "damaged entry";
        if (files == 0) why = "no file entry";
        if (listed && files == 1) why = "damaged entry";
        const bool found = listed && files == 1 && unzGoToFilePos64(zip, &where) == UNZ_OK &&
                           CurrentName(zip, entry, info);
        if (found && info.uncompressed_size > maxBytes) why = "entry larger than allowed";
        if (found && info.uncompressed_size <= maxBytes && unzOpenCurrentFile(zip) == UNZ_OK) {
            std::vector<char> block(kBlock);
            uint64_t total = 0;
            ok = true;
            for (;;) {
                const int n = unzReadCurrentFile(zip, block.data(), kBlock);
                if (n < 0) ok = false;
                if (n <= 0) break;
                total += uint64_t(n);
                if (total > maxBytes) why = "entry larger than allowed";
                if (total > maxBytes || !sink(block.data(), size_t(n))) {
                    if (total <= maxBytes) why = "stopped by its reader";
                    ok = false;
                    break;
                }
            }
            // Closing checks the entry's CRC-32 once it was read to its end.
            if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
        }
    }
    unzClose(zip);
    return ok || fail();
}

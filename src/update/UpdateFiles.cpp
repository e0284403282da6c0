#include "update/UpdateFiles.h"

#include <algorithm>
#include <cerrno>

#include "platform/FileSystem.h"
#include "support/CZipEntryReader.h"
#include "support/PathUtils.h"
#include "support/TextUtils.h"
#include "wire/WireField.h"

namespace {

// An item's archive holds the item's file and, rarely, a little more (a folder entry, a
// note): this much beyond the record's file_size is allowed, and no more.
constexpr uint64_t kItemInflateAllowance = 2ull << 20;
// The item list inflates to no more than its header's item_count gives, and never beyond
// the longest list there is (U_ITEM_MAX_COUNT records, below 2 GiB).
constexpr uint64_t kListInflateCap = U_DAT_MAX_SIZE;
// The item list archive has no size in any record: the longest list stored without
// compression, and the zip's own bytes around it.
constexpr uint64_t kListArchiveCap = U_DAT_MAX_SIZE + (1ull << 20);
// A real list is a few hundred KB compressed; at a slow but steady 20 KB/s this deadline
// still brings 12 MB.
constexpr uint32_t kListDeadlineMs = 600000;
// An item archive whose record gives no size: zip_size is a signed 32-bit field, so no
// archive a release describes is larger.
constexpr uint64_t kUnsizedArchiveCap = INT32_MAX;

}  // namespace

std::string WithoutTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string VersionFileUrl(const char (&slot)[U_MIRROR_URL_SIZE], const std::string& name) {
    return WithoutTrailingSlashes(FieldText(slot)) + "/" + name + "/" + kVerFile;
}

uint32_t ReadFull(CPFile& file, void* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = file.Read(static_cast<char*>(buffer) + done, count - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}

bool CheckVersionFile(CPFile& file, int32_t* version, uint32_t* crc) {
    uint32_t magic = 0;
    if (ReadFull(file, &magic, 4) != 4 || magic != U_VER_FOURCC || file.GetLength() != U_VER_SIZE)
        return false;
    if (version && ReadFull(file, version, 4) != 4) return false;
    if (crc && ReadFull(file, crc, 4) != 4) return false;
    return true;
}

HttpBounds ArchiveBounds(const U_ITEM& item) {
    if (IsListRecord(item)) return {kListArchiveCap, kListDeadlineMs};
    if (item.zip_size > 0) return {uint64_t(item.zip_size), 0};
    return {kUnsizedArchiveCap, 0};
}

uint64_t InflateCap(const U_ITEM& item, const std::string& archive) {
    if (!IsListRecord(item)) return uint64_t(item.file_size) + kItemInflateAllowance;
    std::string head, entry;
    CZipEntryReader::Read(archive, kListInflateCap, entry, [&](const void* d, size_t n) {
        head.append(static_cast<const char*>(d), std::min(n, size_t(U_HEADER_SIZE) - head.size()));
        return head.size() < size_t(U_HEADER_SIZE);
    });
    return head.size() == size_t(U_HEADER_SIZE) ? U_DAT_SIZE_OF(head.data()) : kListInflateCap;
}

bool IsSafeRelativePath(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '/') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // a drive name
    // The engine's own folders are never an item's.
    if (IsInFolder(name, kStagingDir) || IsInFolder(name, kPartialDir)) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
        start = end + 1;
    }
    return true;
}

void LogUnzipFault(CPLog& log, const std::string& url, const std::string& temp, uint64_t cap,
                   const UnzipReport& report) {
    const auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    const std::string reason = ErrnoText(report.error);
    switch (report.fault) {
        case UnzipFault::Cap:
            log.Write(1, "DownloadAndUnzip : unzip size cap (url:%s, temp:%s, cap:%llu, size:%llu)",
                      url.c_str(), temp.c_str(), n(cap), n(report.needed));
            break;
        case UnzipFault::NoSpace:
            log.Write(1, "DownloadAndUnzip : disk space error (path:%s, need:%llu, free:%llu)",
                      report.path.c_str(), n(report.needed), n(report.available));
            break;
        case UnzipFault::Write:
            log.Write(1, "DownloadAndUnzip : file write error (path:%s, reason:%s)",
                      report.path.c_str(), reason.c_str());
            break;
        case UnzipFault::Rename:
            log.Write(1, "DownloadAndUnzip : file rename error (path:%s, reason:%s)",
                      report.path.c_str(), reason.c_str());
            break;
        case UnzipFault::None:
        case UnzipFault::Archive:
            break;
    }
}

void LogLocalFault(CPLog& log, const char* where, const char* file, bool known) {
    int error = 0;
    uint64_t free = 0;
    if (!platform::CanCreateFileIn("."))
        error = errno;
    else if (platform::GetFreeDiskSpace(".", free) && free == 0)
        error = ENOSPC;
    else if (!known)
        return;
    const std::string reason = error ? ErrnoText(error) : "write error";
    log.Write(1, "%s : local file error (file:%s, reason:%s)", where, file, reason.c_str());
}

int64_t GetFileSize64(const std::string& path) {
    platform::FIND_DATA found;
    if (!FindFile(path, &found)) return -1;
    return int64_t((uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
}

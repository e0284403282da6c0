#include "support/CPUnzip.h"

#include <unzip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/Process.h"
#include "support/CPFile.h"
#include "support/PathUtils.h"

namespace {

constexpr uint32_t kBufferSize = 32768;
constexpr size_t kNameBuffer = 260;   // the name and its terminating 0
constexpr int kReplaceWaitMs = 1000;  // bounded wait for another extraction's rename
constexpr uint32_t kUnixHost = 3;

std::atomic<unsigned> g_tempCounter{0};

// An entry name that could leave the current folder: absolute, a drive, or a ".." part.
bool IsUnsafeName(const std::string& name) {
    if (name.empty() || name[0] == '/') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t next = name.find('/', pos);
        if (next == std::string::npos) next = name.size();
        if (name.compare(pos, next - pos, "..") == 0 && next - pos == 2) return true;
        pos = next + 1;
    }
    return false;
}

std::string TempPathFor(const std::string& target) {
    std::string dir, nameExt;
    SplitPath(target, nullptr, &dir, &nameExt, nullptr, nullptr);
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".~%d.%u.tmp", GetCurrentProcessId(),
             g_tempCounter.fetch_add(1));
    if (nameExt.size() > 200) nameExt.resize(200);
    return dir + "." + nameExt + suffix;
}

// Renames temp over target unless another open holds the target. A lock held by another
// extraction's rename is waited for, bounded.
bool ReplaceTarget(const std::string& temp, const std::string& target) {
    const uint32_t attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    for (int waited = 0;; waited += 5) {
        bool held = false;
        FileHandle lock = LockExistingFile(target, &held);
        if (lock != INVALID_FILE_HANDLE || !held) {
            const bool ok = MoveFileReplace(temp, target);
            CloseFileHandle(lock);
            return ok;
        }
        if (waited >= kReplaceWaitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// An archive of no entries is its end record alone, which the reader does not accept
// (it takes an end record at offset 0 for none): recognise it here.
bool IsEmptyArchive(const std::string& path) {
    CPFile f;
    if (!f.Open(path, PF_READ | PF_SHARE_READ)) return false;
    const uint32_t length = f.GetLength();
    if (length < 22 || length > 22 + 0xFFFF) return false;
    unsigned char record[22];
    if (f.Read(record, 22) != 22) return false;
    auto u16 = [&](int at) { return uint32_t(record[at] | (record[at + 1] << 8)); };
    auto u32 = [&](int at) { return u16(at) | (u16(at + 2) << 16); };
    return u32(0) == 0x06054b50 && u16(8) == 0 && u16(10) == 0 && u32(12) == 0 && u32(16) == 0 &&
           u16(20) == length - 22;
}

}  // namespace

struct CPUnzip::Impl {
    std::vector<char> buffer = std::vector<char>(kBufferSize);
    unzFile archive = nullptr;
    IUnzipCheck* check = nullptr;

    int ExtractCurrent();
};

CPUnzip::CPUnzip() : m_impl(std::make_unique<Impl>()) {}

void CPUnzip::SetCheck(IUnzipCheck* check) { m_impl->check = check; }

CPUnzip::~CPUnzip() {
    if (m_impl->archive) unzClose(m_impl->archive);
}

int CPUnzip::Unzip(const std::string& archivePath) {
    if (m_impl->archive) {
        unzClose(m_impl->archive);
        m_impl->archive = nullptr;
    }
    const std::string path = NormalizePath(archivePath);
    m_impl->archive = unzOpen64(path.c_str());
    if (!m_impl->archive) return IsEmptyArchive(path) ? 1 : 0;
    int result = 1;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(m_impl->archive, &global) != UNZ_OK ||
        global.number_entry > kUnzipMaxEntries) {
        result = 0;
    } else if (global.number_entry > 0) {
        if (unzGoToFirstFile(m_impl->archive) != UNZ_OK) {
            result = 0;
        } else {
            for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
                if (!m_impl->ExtractCurrent()) {
                    result = 0;
                    break;
                }
                if (i + 1 < global.number_entry && unzGoToNextFile(m_impl->archive) != UNZ_OK) {
                    // The directory promised more entries than it holds.
                    result = 0;
                    break;
                }
            }
        }
    }
    unzClose(m_impl->archive);
    m_impl->archive = nullptr;
    return result;
}

int CPUnzip::Impl::ExtractCurrent() {
    unz_file_info64 info{};
    char nameBuffer[kNameBuffer] = {};
    if (unzGetCurrentFileInfo64(archive, &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr,
                                0) != UNZ_OK)
        return 0;
    if (info.size_filename == 0 || info.size_filename >= kNameBuffer) return 0;
    std::string name(nameBuffer, info.size_filename);
    if (name.find('\0') != std::string::npos) return 0;
    name = NormalizePath(name);
    if (name.back() == '/') return 1;  // directories come with the files that need them
    if (IsUnsafeName(name)) return 0;
    if (check && !check->OnEntryBegin(name)) return 0;
    if (info.uncompressed_size > kUnzipMaxEntrySize) return 0;

    const std::string& target = name;
    CreateDirectories(target);
    if (unzOpenCurrentFile(archive) != UNZ_OK) return 0;

    const std::string temp = TempPathFor(target);
    CPFile out;
    if (!out.Open(temp, PF_WRITE | PF_CREATE)) {
        unzCloseCurrentFile(archive);
        return 0;
    }
    bool ok = true;
    uint64_t written = 0;
    for (;;) {
        const int n = unzReadCurrentFile(archive, buffer.data(), kBufferSize);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        written += uint64_t(n);
        if (written > kUnzipMaxEntrySize || out.Write(buffer.data(), uint32_t(n)) != uint32_t(n)) {
            ok = false;
            break;
        }
        if (check) check->OnEntryData(buffer.data(), size_t(n));
    }
    // A stream that ends before the declared size is damaged too, and minizip checks the CRC
    // only of an entry read to its declared end.
    if (written != info.uncompressed_size) ok = false;
    // A CRC mismatch means damaged data: the entry fails rather than install it.
    if (unzCloseCurrentFile(archive) != UNZ_OK) ok = false;
    if (ok && check && !check->OnEntryEnd(name)) ok = false;

    if (ok) {
        // Normal attributes (rw-r--r-- less the umask), plus the execute bits the entry
        // records when it comes from a Unix host.
        uint32_t mode = 0644;
        if ((info.version >> 8) == kUnixHost) mode |= (info.external_fa >> 16) & 0111;
        mode &= ~GetUmask();
        FILETIME local, utc;
        if (DosDateTimeToFileTime(uint16_t(info.dosDate >> 16), uint16_t(info.dosDate), local) &&
            LocalFileTimeToFileTime(local, utc))
            SetFileHandleTime(out.GetHandle(), &utc, &utc, &utc);
        out.Close();
        ok = SetFileMode(temp, mode) && ReplaceTarget(temp, target);
    }
    out.Close();
    if (!ok) DeleteFileA(temp);
    return ok ? 1 : 0;
}

int UnzipArchive(const std::string& archivePath) {
    CPUnzip unzip;
    return unzip.Unzip(archivePath);
}

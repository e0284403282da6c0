#include "support/CPUnzip.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/Process.h"
#include "support/CCommitGroup.h"
#include "support/CPFile.h"
#include "support/CZipReader.h"
#include "support/PathUtils.h"

namespace {

// Inflated bytes per read and write: few system calls per entry.
constexpr uint32_t kBufferSize = 256 * 1024;
// Each time this much more of an entry is written, the device is set to work on it, so the
// flush before the rename finds most of the file there already.
constexpr uint64_t kWritebackBlock = uint64_t(4) << 20;
constexpr size_t kNameBuffer = 260;   // the name and its terminating 0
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

// A name no other extraction of this or another process uses: the process id and a counter.
std::string UniqueSuffix() {
    char suffix[48];
    snprintf(suffix, sizeof suffix, "%d.%u.tmp", platform::GetCurrentProcessId(),
             g_tempCounter.fetch_add(1));
    return suffix;
}

std::string DirectoryOf(const std::string& path) {
    std::string dir;
    SplitPath(path, nullptr, &dir, nullptr, nullptr, nullptr);
    return dir;
}

// A temporary file beside target: hidden, named after it.
std::string TempBeside(const std::string& target) {
    std::string dir, nameExt;
    SplitPath(target, nullptr, &dir, &nameExt, nullptr, nullptr);
    if (nameExt.size() > 200) nameExt.resize(200);
    return dir + "." + nameExt + ".~" + UniqueSuffix();
}

}  // namespace

struct CPUnzip::Impl {
    std::vector<char> buffer = std::vector<char>(kBufferSize);
    CZipReader zip;
    IUnzipCheck* check = nullptr;
    UnzipOptions options;
    UnzipReport report;
    uint64_t inflated = 0;                 // bytes out of all entries so far
    bool staging = false;                  // options.stagingDir is in use
    uint64_t stagingFs = 0;                // its file system
    CCommitGroup* group = nullptr;         // options.commit, or own
    std::unique_ptr<CCommitGroup> own;     // without options.commit

    int Run(const std::string& path);
    int Survey(uint64_t entries);
    int ExtractCurrent();
    std::string TempPathFor(const std::string& target, bool* beside);

    int Fail(UnzipFault fault, const std::string& path = std::string(), int error = 0) {
        if (report.fault == UnzipFault::None) {
            report.fault = fault;
            report.path = path;
            report.error = error;
        }
        return 0;
    }
    int FailCap(uint64_t needed) {
        if (report.fault == UnzipFault::None) report.needed = needed;
        return Fail(UnzipFault::Cap);
    }
    // Room for needed bytes on the file system of folder; a folder whose room cannot be read
    // is not held against the archive.
    int CheckRoom(const std::string& folder, uint64_t needed) {
        uint64_t available = 0;
        if (!platform::GetFreeDiskSpace(folder, available) || needed <= available) return 1;
        if (report.fault == UnzipFault::None) {
            report.needed = needed;
            report.available = available;
        }
        return Fail(UnzipFault::NoSpace, folder.empty() ? "." : folder);
    }
};

CPUnzip::CPUnzip() : m_impl(std::make_unique<Impl>()) {}

void CPUnzip::SetCheck(IUnzipCheck* check) { m_impl->check = check; }

CPUnzip::~CPUnzip() = default;

int CPUnzip::Unzip(const std::string& archivePath, const UnzipOptions& options,
                   UnzipReport* report) {
    m_impl->options = options;
    m_impl->report = UnzipReport{};
    m_impl->inflated = 0;
    m_impl->staging = false;
    Impl& impl = *m_impl;
    impl.own.reset();
    impl.group = options.commit;
    if (!impl.group) {
        impl.own = std::make_unique<CCommitGroup>();
        impl.group = impl.own.get();
        impl.options.ticket = impl.own->Begin();
    }
    int result = impl.Run(NormalizePath(archivePath));
    impl.zip.Close();
    if (impl.own) {
        // Earlier entries may be staged before a later one failed: they go in place.
        UnzipReport committed;
        impl.own->End(impl.options.ticket, [&committed](const UnzipReport& r) { committed = r; });
        impl.own.reset();
        if (committed.fault != UnzipFault::None) {
            impl.Fail(committed.fault, committed.path, committed.error);
            result = 0;
        }
    }
    if (result == 1) impl.report = UnzipReport{};
    if (report) *report = impl.report;
    return result;
}

int CPUnzip::Impl::Run(const std::string& path) {
    // More entries than the cap fail the archive here.
    if (zip.Open(path, kUnzipMaxEntries) != ZipResult::Ok) return Fail(UnzipFault::Archive);
    const uint64_t entries = zip.EntryCount();
    if (entries == 0) return 1;
    if (!options.stagingDir.empty()) {
        const std::string dir = NormalizePath(options.stagingDir);
        if (!platform::CreateDirectoryA(dir) && errno != EEXIST)
            return Fail(UnzipFault::Write, dir, errno);
        const uint32_t attributes = platform::GetFileAttributesA(dir);
        if (attributes == platform::INVALID_FILE_ATTRIBUTES ||
            !(attributes & platform::FILE_ATTRIBUTE_DIRECTORY) ||
            !platform::GetFileSystemId(dir, stagingFs))
            return Fail(UnzipFault::Write, dir, ENOTDIR);
        options.stagingDir = dir;
        staging = true;
    }
    if (!Survey(entries)) return 0;
    if (zip.First() != ZipResult::Ok) return Fail(UnzipFault::Archive);
    for (uint64_t i = 0; i < entries; ++i) {
        if (!ExtractCurrent()) return Fail(UnzipFault::Archive);
        // The directory promised more entries than it holds.
        if (i + 1 < entries && zip.Next() != ZipResult::Ok) return Fail(UnzipFault::Archive);
    }
    return 1;
}

// The sizes the central directory declares, before anything is written: more than the cap
// refuses the archive, more than the file system holds too. A directory that ends early is
// left to the extraction, which fails where it ends.
int CPUnzip::Impl::Survey(uint64_t entries) {
    if (zip.First() != ZipResult::Ok) return 1;
    uint64_t declared = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        // Each at most kUnzipMaxEntrySize (larger ones fail alone), so the sum cannot wrap.
        declared += std::min<uint64_t>(zip.Current().uncompressedSize, kUnzipMaxEntrySize + 1);
        if (declared > options.maxTotalBytes) return FailCap(declared);
        if (i + 1 < entries && zip.Next() != ZipResult::Ok) break;
    }
    return CheckRoom(staging ? options.stagingDir : std::string(), declared);
}

std::string CPUnzip::Impl::TempPathFor(const std::string& target, bool* beside) {
    *beside = true;
    if (!staging) return TempBeside(target);
    const std::string dir = DirectoryOf(target);
    uint64_t fs = 0;
    if (platform::GetFileSystemId(dir.empty() ? "." : dir, fs) && fs != stagingFs)
        return TempBeside(target);
    *beside = false;
    return options.stagingDir + "/" + UniqueSuffix();
}

int CPUnzip::Impl::ExtractCurrent() {
    const ZipEntry& info = zip.Current();
    if (info.name.empty() || info.name.size() >= kNameBuffer) return 0;
    std::string name = info.name;
    if (name.find('\0') != std::string::npos) return 0;
    name = NormalizePath(name);
    if (name.back() == '/') return 1;  // directories come with the files that need them
    if (IsUnsafeName(name) ||
        (staging && options.stagingDir.find('/') == std::string::npos &&
         IsInFolder(name, options.stagingDir)))
        return 0;
    for (const std::string& dir : options.reservedDirs)
        if (IsInFolder(name, dir)) return 0;
    if (check && !check->OnEntryBegin(name)) return 0;
    if (info.uncompressedSize > kUnzipMaxEntrySize) return 0;
    if (info.uncompressedSize > options.maxTotalBytes - inflated)
        return FailCap(inflated + info.uncompressedSize);

    const std::string& target = name;
    CreateDirectories(target);
    bool beside = false;
    const std::string temp = TempPathFor(target, &beside);
    // Beside a target on another file system: the archive's room was checked on ours.
    if (beside && staging && !CheckRoom(DirectoryOf(target), info.uncompressedSize)) return 0;
    // The local header checked against the directory; encrypted entries and other methods
    // fail here.
    if (zip.OpenEntry() != ZipResult::Ok) return 0;

    CPFile out;
    if (!out.Open(temp, PF_WRITE | PF_CREATE)) {
        Fail(UnzipFault::Write, temp, errno);
        zip.CloseEntry();
        return 0;
    }
    bool ok = true;
    bool whole = false;        // read to its declared end, the CRC-32 passed
    uint64_t written = 0;      // of this entry
    uint64_t writtenBack = 0;  // of it, set going to the device
    for (;;) {
        size_t n = 0;
        const ZipResult read = zip.Read(buffer.data(), kBufferSize, &n);
        if (read == ZipResult::End) {
            whole = true;
            break;
        }
        if (read != ZipResult::Ok) {
            ok = false;
            break;
        }
        // Counted before the bytes are written: nothing beyond the cap reaches the disk.
        if (uint64_t(n) > options.maxTotalBytes - inflated) {
            FailCap(inflated + uint64_t(n));
            ok = false;
            break;
        }
        inflated += uint64_t(n);
        written += uint64_t(n);
        errno = 0;
        if (out.Write(buffer.data(), uint32_t(n)) != uint32_t(n)) {
            Fail(UnzipFault::Write, temp, errno ? errno : EIO);
            ok = false;
            break;
        }
        if (check) check->OnEntryData(buffer.data(), size_t(n));
        if (written - writtenBack >= kWritebackBlock) {
            platform::StartFileWriteback(out.GetHandle(), writtenBack, written - writtenBack);
            writtenBack = written;
        }
    }
    // A stream that ends before or runs past the declared size is damaged, and so is one
    // whose CRC-32 does not match: the entry fails rather than install it.
    if (!whole || written != info.uncompressedSize) ok = false;
    zip.CloseEntry();

    if (ok) {
        // Normal attributes (rw-r--r-- less the umask), plus the execute bits the entry
        // records when it comes from a Unix host.
        uint32_t mode = 0644;
        if ((info.madeBy >> 8) == kUnixHost) mode |= (info.externalAttributes >> 16) & 0111;
        mode &= ~platform::GetUmask();
        platform::FILETIME local, utc;
        if (platform::DosDateTimeToFileTime(uint16_t(info.dosTime >> 16), uint16_t(info.dosTime),
                                            local) &&
            platform::LocalFileTimeToFileTime(local, utc))
            platform::SetFileHandleTime(out.GetHandle(), &utc, &utc, &utc);
        // The group flushes the data before the name goes in place, so a power loss after
        // the rename never leaves an empty file; the rest of it is set going to the device
        // now. The file stays open (and locked, through the group's handle) until it is in
        // place, so a staging clean-up never takes it. The check's verdict comes before.
        platform::StartFileWriteback(out.GetHandle(), writtenBack, written - writtenBack);
        platform::FileHandle staged = platform::INVALID_FILE_HANDLE;
        if (check && !check->OnEntryEnd(name)) {
            ok = false;
        } else if (!platform::SetFileMode(temp, mode) ||
                   (staged = platform::DuplicateFileHandle(out.GetHandle())) ==
                       platform::INVALID_FILE_HANDLE) {
            Fail(UnzipFault::Write, temp, errno);
            ok = false;
        } else {
            out.Close();
            group->Add(options.ticket, temp, target, staged, written);
            return 1;
        }
    }
    out.Close();
    if (!ok) platform::DeleteFileA(temp);
    return ok ? 1 : 0;
}

int UnzipArchive(const std::string& archivePath, const UnzipOptions& options, UnzipReport* report) {
    CPUnzip unzip;
    return unzip.Unzip(archivePath, options, report);
}

int RemoveStaleStaging(const std::string& stagingDir) {
    const std::string dir = NormalizePath(stagingDir);
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    int removed = 0;
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        const uint32_t attributes = platform::GetFileAttributesA(path);
        if (attributes == platform::INVALID_FILE_ATTRIBUTES ||
            (attributes & platform::FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // A live extraction holds its file locked; one whose process ended holds nothing.
        platform::FileHandle lock = platform::LockExistingFile(path, nullptr);
        if (lock == platform::INVALID_FILE_HANDLE) continue;
        if (platform::DeleteFileA(path)) ++removed;
        platform::CloseFileHandle(lock);
    }
    platform::RemoveDirectoryA(dir);
    return removed;
}

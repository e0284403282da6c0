// FileSystem.h over Win32: the wide calls for every path (UTF-8 converted to UTF-16), the
// system's own sharing modes instead of locks, and the system's attributes and matching.
#include "platform/FileSystem.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/FileTime.h"
#include "platform/WinText_win.h"

// <windows.h> maps this name to its A or W form; ours is a function of its own.
#undef GetFullPathName

namespace platform {

using win::FailWithLastError;
using win::FromHandle;
using win::ToHandle;
using win::Widen;

namespace {

// The largest piece one ReadFile or WriteFile call is given.
constexpr DWORD kMaxIo = DWORD{1} << 30;

DWORD ShareMode(FileShare share) {
    // Others may always rename or delete a file we hold open, as on Linux, where a lock never
    // stops a rename: the engine puts its temporary files in place while it still holds them
    // and moves files that a hashing thread still reads. None keeps out reads and writes.
    switch (share) {
        case FileShare::None:
            return FILE_SHARE_DELETE;
        case FileShare::Read:
            return FILE_SHARE_READ | FILE_SHARE_DELETE;
        case FileShare::Write:
            return FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        case FileShare::ReadWrite:
            break;
    }
    return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

bool IsDirectory(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A handle for reading an entry's facts or setting its times; folders need the backup flag.
HANDLE OpenForAttributes(const std::wstring& path, DWORD access) {
    return ::CreateFileW(path.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

FileHandle OpenFileHandle(const std::string& path, FileAccess access, FileShare share,
                          FileCreate create) {
    if (path.empty()) {
        errno = ENOENT;
        return INVALID_FILE_HANDLE;
    }
    DWORD desired = GENERIC_READ;
    if (access == FileAccess::Write) desired = GENERIC_WRITE;
    if (access == FileAccess::ReadWrite) desired = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    // As on Linux, a reader never creates the file.
    if (access != FileAccess::Read && create == FileCreate::OpenAlways) disposition = OPEN_ALWAYS;
    if (access != FileAccess::Read && create == FileCreate::CreateAlways)
        disposition = CREATE_ALWAYS;  // the system empties it only once the sharing check passed
    const std::wstring wide = Widen(path);
    // No security attributes: the handle is not inherited by started programs.
    HANDLE h = ::CreateFileW(wide.c_str(), desired, ShareMode(share), nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_ACCESS_DENIED && IsDirectory(wide) ? EISDIR : win::ErrnoOf(error);
        return INVALID_FILE_HANDLE;
    }
    return FromHandle(h);
}

void CloseFileHandle(FileHandle h) {
    if (h != INVALID_FILE_HANDLE) ::CloseHandle(ToHandle(h));
}

int64_t ReadFileHandle(FileHandle h, void* buffer, size_t count) {
    if (h == INVALID_FILE_HANDLE) return -1;
    DWORD done = 0;
    const DWORD ask = count > kMaxIo ? kMaxIo : DWORD(count);
    if (!::ReadFile(ToHandle(h), buffer, ask, &done, nullptr)) {
        // The writing end of a pipe closed: the end of the data, as read() gives it.
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        FailWithLastError();
        return -1;
    }
    return int64_t(done);
}

int64_t WriteFileHandle(FileHandle h, const void* buffer, size_t count) {
    if (h == INVALID_FILE_HANDLE) return -1;
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t left = count - done;
        DWORD n = 0;
        if (!::WriteFile(ToHandle(h), p + done, left > kMaxIo ? kMaxIo : DWORD(left), &n,
                         nullptr)) {
            FailWithLastError();
            return done ? int64_t(done) : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return int64_t(done);
}

int64_t SeekFileHandle(FileHandle h, int64_t distance, int origin) {
    if (h == INVALID_FILE_HANDLE) return -1;
    const DWORD method = origin == 0   ? FILE_BEGIN
                         : origin == 1 ? FILE_CURRENT
                         : origin == 2 ? FILE_END
                                       : MAXDWORD;
    if (method == MAXDWORD) return -1;
    LARGE_INTEGER move{};
    move.QuadPart = distance;
    LARGE_INTEGER now{};
    if (!::SetFilePointerEx(ToHandle(h), move, &now, method)) return -1;
    return now.QuadPart;
}

bool SetFileHandleLength(FileHandle h, uint64_t length) {
    if (h == INVALID_FILE_HANDLE || length > uint64_t(INT64_MAX)) return false;
    // Sets the end without moving the position (SetEndOfFile would need the position there).
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = int64_t(length);
    return ::SetFileInformationByHandle(ToHandle(h), FileEndOfFileInfo, &info, sizeof info) ||
           FailWithLastError();
}

FileHandle DuplicateFileHandle(FileHandle h) {
    if (h == INVALID_FILE_HANDLE) return INVALID_FILE_HANDLE;
    HANDLE out = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ToHandle(h), ::GetCurrentProcess(), &out, 0,
                           FALSE, DUPLICATE_SAME_ACCESS))
        return INVALID_FILE_HANDLE;
    return FromHandle(out);
}

bool SetFileHandleTime(FileHandle h, const FILETIME* creation, const FILETIME* lastAccess,
                       const FILETIME* lastWrite) {
    if (h == INVALID_FILE_HANDLE) return false;
    ::FILETIME c{}, a{}, w{};
    if (creation) c = win::ToSystem(*creation);
    if (lastAccess) a = win::ToSystem(*lastAccess);
    if (lastWrite) w = win::ToSystem(*lastWrite);
    return ::SetFileTime(ToHandle(h), creation ? &c : nullptr, lastAccess ? &a : nullptr,
                         lastWrite ? &w : nullptr) != FALSE;
}

bool FlushFileHandle(FileHandle h) {
    return h != INVALID_FILE_HANDLE && ::FlushFileBuffers(ToHandle(h));
}

bool SyncFileData(FileHandle h) {
    if (h == INVALID_FILE_HANDLE) {
        errno = EBADF;
        return false;
    }
    return ::FlushFileBuffers(ToHandle(h)) || FailWithLastError();
}

bool StartFileWriteback(FileHandle /*h*/, uint64_t /*offset*/, uint64_t /*length*/) {
    return false;  // no such call; the flush before the rename writes everything
}

bool SyncDirectory(const std::string& path) {
    // NTFS journals a folder's entries, and MoveFileReplace writes its rename through, so
    // there is nothing to flush; the folder must exist, as on Linux.
    const DWORD a = ::GetFileAttributesW(Widen(path.empty() ? "." : path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::string GetFullPathName(const std::string& path) {
    if (path.empty()) return path;
    const std::wstring wide = Widen(path);
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n =
            ::GetFullPathNameW(wide.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return path;
        if (n < buffer.size()) return win::NarrowPath(std::wstring_view(buffer.data(), n));
        buffer.resize(n + 1);
    }
    return path;
}

uint32_t GetFileAttributesA(const std::string& path) {
    if (path.empty()) return INVALID_FILE_ATTRIBUTES;
    return ::GetFileAttributesW(Widen(path).c_str());
}

bool SetFileAttributesNormal(const std::string& path) {
    return ::SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_NORMAL) != FALSE;
}

bool SetFileReadOnly(const std::string& path) {
    const std::wstring wide = Widen(path);
    const DWORD a = ::GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    return ::SetFileAttributesW(wide.c_str(), (a & ~DWORD{FILE_ATTRIBUTE_NORMAL}) |
                                                  FILE_ATTRIBUTE_READONLY) != FALSE;
}

bool SetFileMode(const std::string& path, uint32_t mode) {
    // Windows keeps no permission bits; the owner's write bit is the read-only attribute.
    return (mode & 0200) ? SetFileAttributesNormal(path) : SetFileReadOnly(path);
}

uint32_t GetUmask() { return 0; }  // Windows has none; new files get the folder's rights

bool DeleteFileA(const std::string& path) {
    return !path.empty() && ::DeleteFileW(Widen(path).c_str());
}

bool CreateDirectoryA(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // errno as mkdir sets it: callers take EEXIST for a folder already there.
    return ::CreateDirectoryW(Widen(path).c_str(), nullptr) || FailWithLastError();
}

bool RemoveDirectoryA(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    return ::RemoveDirectoryW(Widen(path).c_str()) || FailWithLastError();
}

bool MoveFileReplace(const std::string& from, const std::string& to) {
    // Write-through: the rename is on the device when the call returns.
    return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           FailWithLastError();
}

bool MoveFileReplaceLocked(FileHandle lock, const std::string& from, const std::string& to) {
    CloseFileHandle(lock);
    return MoveFileReplace(from, to);
}

bool GetFreeDiskSpace(const std::string& path, uint64_t& bytes) {
    std::wstring wide = Widen(path.empty() ? "." : path);
    const DWORD a = ::GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
    // The call takes a folder; a file counts by the folder that holds it.
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) wide = Widen(GetFullPathName(path) + "/..");
    ULARGE_INTEGER forCaller{};
    if (!::GetDiskFreeSpaceExW(wide.c_str(), &forCaller, nullptr, nullptr))
        return FailWithLastError();
    bytes = forCaller.QuadPart;
    return true;
}

bool GetFileSystemId(const std::string& path, uint64_t& id) {
    HANDLE h = OpenForAttributes(Widen(path.empty() ? "." : path), 0);
    if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info) != FALSE;
    ::CloseHandle(h);
    if (ok) id = info.dwVolumeSerialNumber;  // a rename works within one volume
    return ok;
}

bool CanCreateFileIn(const std::string& folder) {
    // A new file that is gone when its handle closes; its name cannot clash with another's.
    const std::string name = (folder.empty() ? std::string(".") : folder) + "/~u_probe_" +
                             std::to_string(::GetCurrentProcessId()) + "_" +
                             std::to_string(::GetCurrentThreadId()) + ".tmp";
    HANDLE h = ::CreateFileW(Widen(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
    ::CloseHandle(h);
    return true;
}

std::string GetCurrentDirectoryA() {
    const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return std::string();
    std::vector<wchar_t> buffer(n);
    const DWORD got = ::GetCurrentDirectoryW(n, buffer.data());
    if (got == 0 || got >= n) return std::string();
    return win::NarrowPath(std::wstring_view(buffer.data(), got));
}

bool SetCurrentDirectoryA(const std::string& path) {
    return !path.empty() && ::SetCurrentDirectoryW(Widen(path).c_str());
}

std::string GetModuleFileNameA() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) return win::NarrowPath(std::wstring_view(buffer.data(), n));
        buffer.resize(buffer.size() * 4);
    }
    return std::string();
}

namespace {
void FillFindData(const WIN32_FIND_DATAW& w, FIND_DATA& data) {
    data.dwFileAttributes = w.dwFileAttributes;
    data.ftCreationTime = win::FromSystem(w.ftCreationTime);
    data.ftLastAccessTime = win::FromSystem(w.ftLastAccessTime);
    data.ftLastWriteTime = win::FromSystem(w.ftLastWriteTime);
    const bool dir = w.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    data.nFileSizeHigh = dir ? 0 : w.nFileSizeHigh;
    data.nFileSizeLow = dir ? 0 : w.nFileSizeLow;
    data.cFileName = win::Narrow(w.cFileName);
}
}  // namespace

bool FindFirstFileA(const std::string& pattern, FIND_DATA& data) {
    if (pattern.empty()) return false;
    // The system's matching (no case, "*.*" for every name); of all matches the smallest
    // name in byte order, as on Linux, rather than the folder's order.
    WIN32_FIND_DATAW w{};
    HANDLE find = ::FindFirstFileW(Widen(pattern).c_str(), &w);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        if (wcscmp(w.cFileName, L".") == 0 || wcscmp(w.cFileName, L"..") == 0) continue;
        FIND_DATA candidate;
        FillFindData(w, candidate);
        if (!found || candidate.cFileName < data.cFileName) data = candidate;
        found = true;
    } while (::FindNextFileW(find, &w));
    ::FindClose(find);
    return found;
}

namespace {
// Opens path for reading with nothing shared, so no other open of it may exist meanwhile:
// the system's form of an exclusive lock. Links are opened, not followed.
FileHandle OpenExclusive(const std::string& path, DWORD disposition, bool* held) {
    if (held) *held = false;
    if (path.empty()) {
        errno = ENOENT;
        return INVALID_FILE_HANDLE;
    }
    // Nobody else may read or write it while the handle is open (any other open fails, as our
    // open fails while another holds it); its holder may still delete or replace it, as a
    // lock lets it on Linux.
    HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                             disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (held) *held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        errno = win::ErrnoOf(error);
        return INVALID_FILE_HANDLE;
    }
    return FromHandle(h);
}
}  // namespace

FileHandle TryLockFile(const std::string& path, bool* held) {
    return OpenExclusive(path, OPEN_ALWAYS, held);
}

FileHandle LockExistingFile(const std::string& path, bool* held) {
    return OpenExclusive(path, OPEN_EXISTING, held);
}

int64_t ReadFileHandleAt(FileHandle h, void* buffer, size_t count, uint64_t offset) {
    if (h == INVALID_FILE_HANDLE) return -1;
    // A read at an offset moves a synchronous handle's position; put it back, so the handle's
    // sequential reads and writes go on where they were.
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(ToHandle(h), zero, &position, FILE_CURRENT)) return -1;
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    const DWORD ask = count > kMaxIo ? kMaxIo : DWORD(count);
    const bool ok = ::ReadFile(ToHandle(h), buffer, ask, &done, &at) != FALSE;
    const DWORD error = GetLastError();
    ::SetFilePointerEx(ToHandle(h), position, nullptr, FILE_BEGIN);
    if (!ok) {
        if (error == ERROR_HANDLE_EOF) return 0;
        errno = win::ErrnoOf(error);
        return -1;
    }
    return int64_t(done);
}

int64_t WriteFileHandleAt(FileHandle h, const void* buffer, size_t count, uint64_t offset) {
    if (h == INVALID_FILE_HANDLE) return -1;
    // As ReadFileHandleAt: the handle's position is put back after the writes.
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(ToHandle(h), zero, &position, FILE_CURRENT)) return -1;
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    bool ok = true;
    while (done < count) {
        const uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = DWORD(at);
        where.OffsetHigh = DWORD(at >> 32);
        const size_t left = count - done;
        const DWORD ask = left > kMaxIo ? kMaxIo : DWORD(left);
        DWORD wrote = 0;
        if (!::WriteFile(ToHandle(h), p + done, ask, &wrote, &where) || wrote == 0) {
            errno = win::ErrnoOf(GetLastError());
            ok = false;
            break;
        }
        done += wrote;
    }
    ::SetFilePointerEx(ToHandle(h), position, nullptr, FILE_BEGIN);
    return ok ? int64_t(done) : -1;
}

}  // namespace platform

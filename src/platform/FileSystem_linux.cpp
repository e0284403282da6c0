/*
 * Carries out the file layer with direct Linux system calls. A handle is a plain descriptor:
 * OpenFileHandle or one of the two lock functions makes it, the read, write, seek and sync
 * functions take it, and CloseFileHandle ends it, which also drops its flock unless a duplicate is
 * still open. Path functions go to the kernel afresh on each call; the state they share is the
 * process's current directory, against which relative paths resolve. FindFirstFileA picks a name
 * with MatchWildcard and then has FillFindData read its details. The umask is read during static
 * initialisation and only handed out afterwards.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/FileTime.h"

namespace platform {

bool PlatformSetFdTimes(int fd, const FILETIME* lastAccess, const FILETIME* lastWrite);

FileHandle OpenFileHandle(const std::string& path, FileAccess access, FileShare share,
                          FileCreate create) {
    if (path.empty()) return INVALID_FILE_HANDLE;
    int flags = O_CLOEXEC;
    switch (access) {
        case FileAccess::Read:
            flags |= O_RDONLY;
            break;
        case FileAccess::Write:
            flags |= O_WRONLY;
            break;
        case FileAccess::ReadWrite:
            flags |= O_RDWR;
            break;
    }
    // Creating needs write access: a Read open of a missing file fails whatever create says.
    if (access != FileAccess::Read && create != FileCreate::OpenExisting) flags |= O_CREAT;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return INVALID_FILE_HANDLE;
    // st starts zeroed, so after a failed fstat the S_ISDIR test below is false and fstat's own
    // errno is reported. The directory check is needed because open with O_RDONLY succeeds on a
    // directory.
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return INVALID_FILE_HANDLE;
    }
    // 0 means no lock is tried. Two Read opens sharing Read both get LOCK_SH and coexist; a Write
    // open sharing Read asks for LOCK_EX and fails while either of them is open.
    int lock = 0;
    if (share == FileShare::None)
        lock = LOCK_EX;
    else if (share == FileShare::Read)
        lock = access == FileAccess::Read ? LOCK_SH : LOCK_EX;
    if (lock != 0) {
        int r;
        do {
            r = flock(fd, lock | LOCK_NB);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            // close may overwrite errno, so the reason (EWOULDBLOCK for a held lock) is kept
            // across it.
            const int error = errno;
            ::close(fd);
            errno = error;
            return INVALID_FILE_HANDLE;
        }
    }
    // Empty only once the lock is ours, so a file held by another open is never truncated.
    if (create == FileCreate::CreateAlways && access != FileAccess::Read && st.st_size != 0) {
        if (ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return INVALID_FILE_HANDLE;
        }
    }
    return fd;
}

void CloseFileHandle(FileHandle h) {
    if (h != INVALID_FILE_HANDLE) ::close(h);
}

int64_t ReadFileHandle(FileHandle h, void* buffer, size_t count) {
    if (h == INVALID_FILE_HANDLE) return -1;
    for (;;) {
        ssize_t n = ::read(h, buffer, count);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

// An error after some progress returns the bytes written so far: if 60 of 100 bytes go out and the
// disk is then full, the result is 60, not -1. Callers must compare the result with count to know
// that all of it was written.
int64_t WriteFileHandle(FileHandle h, const void* buffer, size_t count) {
    if (h == INVALID_FILE_HANDLE) return -1;
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(h, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? int64_t(done) : -1;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

int64_t SeekFileHandle(FileHandle h, int64_t distance, int origin) {
    if (h == INVALID_FILE_HANDLE) return -1;
    // An origin other than 0, 1 or 2 becomes -1 and is refused before lseek sees it.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    off_t r = lseek(h, off_t(distance), whence);
    return r < 0 ? -1 : int64_t(r);
}

bool SetFileHandleLength(FileHandle h, uint64_t length) {
    // off_t is signed, so a length above INT64_MAX would turn negative in the cast below.
    if (h == INVALID_FILE_HANDLE || length > uint64_t(INT64_MAX)) return false;
    int r;
    do {
        r = ftruncate(h, off_t(length));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// The copy refers to the same open file description, so both handles also share one file position,
// and the flock lasts until the last of them is closed.
FileHandle DuplicateFileHandle(FileHandle h) {
    if (h == INVALID_FILE_HANDLE) return INVALID_FILE_HANDLE;
    int fd = fcntl(h, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? INVALID_FILE_HANDLE : fd;
}

bool SetFileHandleTime(FileHandle h, const FILETIME* /*creation*/, const FILETIME* lastAccess,
                       const FILETIME* lastWrite) {
    if (h == INVALID_FILE_HANDLE) return false;
    return PlatformSetFdTimes(h, lastAccess, lastWrite);
}

bool FlushFileHandle(FileHandle h) { return h != INVALID_FILE_HANDLE && fsync(h) == 0; }

bool SyncFileData(FileHandle h) {
    if (h == INVALID_FILE_HANDLE) {
        // No system call runs on this path, so errno is set by hand to keep the promise that it
        // tells why.
        errno = EBADF;
        return false;
    }
    int r;
    do {
        r = fdatasync(h);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// This only starts the writing of data pages and covers no metadata, so SyncFileData is still
// needed before the data counts as stored. A length of 0 means up to the end of the file.
bool StartFileWriteback(FileHandle h, uint64_t offset, uint64_t length) {
    return h != INVALID_FILE_HANDLE &&
           sync_file_range(h, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE) == 0;
}

bool SyncDirectory(const std::string& path) {
    // Read-only is enough for fsync, and a directory cannot be opened for writing. O_DIRECTORY
    // makes a path that is not a folder fail here.
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int r;
    do {
        r = fsync(fd);
    } while (r != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    errno = error;
    return r == 0;
}

// Splits the path at '/', keeps the real names on a stack and joins them again: "/a/./b/../c/"
// leaves a and c and gives "/a/c/". This works on the text alone, so the path need not exist.
std::string GetFullPathName(const std::string& path) {
    if (path.empty()) return path;
    std::string full;
    if (path[0] != '/') {
        std::string cwd = GetCurrentDirectoryA();
        if (cwd.empty()) return path;
        // In the root directory this gives "//name"; the empty part between the slashes is dropped
        // below.
        full = cwd + "/" + path;
    } else {
        full = path;
    }
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= full.size()) {
        size_t next = full.find('/', pos);
        if (next == std::string::npos) next = full.size();
        std::string part = full.substr(pos, next - pos);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is ignored, so "/../x" gives "/x".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    if (out.empty()) out.assign(1, '/');
    // A trailing '/' is kept, except on the root, which already is one.
    if (full.back() == '/' && out != "/") out += "/";
    return out;
}

uint32_t GetFileAttributesA(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "." and ".." begin with a dot but are not hidden names.
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
    // NORMAL is given only when no other bit applies; a read-only dot file gives 0x03.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

bool SetFileAttributesNormal(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    // Returning early avoids a chmod, which would fail for a writable file that another user owns.
    if (st.st_mode & S_IWUSR) return true;
    // The mask drops the file type bits and keeps the other permissions: 0444 becomes 0644.
    return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool SetFileReadOnly(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    // Clears write for owner, group and others alike: 0664 becomes 0444.
    return chmod(path.c_str(), st.st_mode & 07777 & ~mode_t(0222)) == 0;
}

bool SetFileMode(const std::string& path, uint32_t mode) {
    return chmod(path.c_str(), mode_t(mode & 07777)) == 0;
}

namespace {
// The kernel shows the mask in /proc/self/status ("Umask:\t0022"); only where that is missing
// is it read by setting it, which is safe here because static initialisation runs before
// main starts any thread.
uint32_t ReadProcessUmask() {
    if (FILE* f = fopen("/proc/self/status", "re")) {
        char line[256];
        long mask = -1;
        while (fgets(line, sizeof line, f))
            if (strncmp(line, "Umask:", 6) == 0) {
                char* end = nullptr;
                // The value is octal and strtol skips the tab before it: "\t0022" gives 18. When
                // no digit follows, end stays at the start of the value and the mask counts as not
                // found.
                mask = strtol(line + 6, &end, 8);
                if (end == line + 6) mask = -1;
                break;
            }
        fclose(f);
        if (mask >= 0) return uint32_t(mask) & 0777;
    }
    // umask returns the old mask only while setting a new one, so the second call puts the old one
    // back.
    const mode_t old = umask(022);
    umask(old);
    return uint32_t(old);
}

// Until this initialiser has run the value is 0, so GetUmask should not be called from another
// source file's static initialisers.
const uint32_t g_processUmask = ReadProcessUmask();
}  // namespace

uint32_t GetUmask() { return g_processUmask; }

bool DeleteFileA(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

bool CreateDirectoryA(const std::string& path) {
    // The umask trims 0777. An existing directory gives false (EEXIST), and parent folders are not
    // made.
    return !path.empty() && mkdir(path.c_str(), 0777) == 0;
}

bool RemoveDirectoryA(const std::string& path) { return !path.empty() && rmdir(path.c_str()) == 0; }

bool MoveFileReplace(const std::string& from, const std::string& to) {
    // rename cannot cross file systems; it then fails with EXDEV. GetFileSystemId lets a caller
    // find out beforehand.
    return rename(from.c_str(), to.c_str()) == 0;
}

bool MoveFileReplaceLocked(FileHandle lock, const std::string& from, const std::string& to) {
    const bool ok = MoveFileReplace(from, to);
    // Closing may change errno, so the rename's value is kept. CloseFileHandle ignores
    // INVALID_FILE_HANDLE, so a move without a lock takes the same path.
    const int error = errno;
    CloseFileHandle(lock);
    errno = error;
    return ok;
}

bool GetFreeDiskSpace(const std::string& path, uint64_t& bytes) {
    struct statvfs vfs {};
    int r;
    do {
        r = statvfs(path.empty() ? "." : path.c_str(), &vfs);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return false;
    // f_bavail counts blocks of f_frsize bytes, with f_bsize as the fallback when that is 0: 1000
    // blocks of 4096 give 4096000 bytes.
    bytes = uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    return true;
}

bool GetFileSystemId(const std::string& path, uint64_t& id) {
    // The mount, not only the device: a rename between two mounts of one device (a bind
    // mount) fails as well.
    struct statx sx {};
    if (statx(AT_FDCWD, path.empty() ? "." : path.c_str(), 0, STATX_MNT_ID, &sx) != 0) return false;
    if (sx.stx_mask & STATX_MNT_ID) {
        id = sx.stx_mnt_id;
    } else {
        // Without a mount id from the kernel the device number serves instead, major in the high
        // half: 8 and 1 give 0x800000001.
        id = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    }
    return true;
}

bool CanCreateFileIn(const std::string& folder) {
    int fd;
    do {
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // No unnamed files on this file system (or kernel): it cannot tell.
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
}

std::string GetCurrentDirectoryA() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return std::string();
    return std::string(buf);
}

bool SetCurrentDirectoryA(const std::string& path) {
    return !path.empty() && chdir(path.c_str()) == 0;
}

std::string GetModuleFileNameA() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, size_t(n));
}

namespace {
// One statx call gives everything an entry holds.
bool FillFindData(const std::string& path, const std::string& name, FIND_DATA& data) {
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    const bool dir = S_ISDIR(sx.stx_mode);
    uint32_t a = 0;
    if (dir) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(sx.stx_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.') a |= FILE_ATTRIBUTE_HIDDEN;
    data.dwFileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
    // Where the file system records no birth time, the time of the last status change stands in
    // for it.
    const auto& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    data.ftCreationTime = FileTimeFromUnix(birth.tv_sec, birth.tv_nsec);
    data.ftLastAccessTime = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    data.ftLastWriteTime = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    const uint64_t size = dir ? 0 : uint64_t(sx.stx_size);
    // The 64-bit size is split in two: 5 GiB (0x140000000) gives high 1 and low 0x40000000.
    data.nFileSizeHigh = uint32_t(size >> 32);
    data.nFileSizeLow = uint32_t(size);
    data.cFileName = name;
    return true;
}
}  // namespace

bool FindFirstFileA(const std::string& pattern, FIND_DATA& data) {
    if (pattern.empty()) return false;
    const size_t slash = pattern.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return false;
    // Without a wildcard the path is looked up directly and the folder is not read.
    if (last.find_first_of("*?") == std::string::npos) return FillFindData(pattern, last, data);
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    std::string best;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // readdir returns names in no fixed order; keeping the smallest makes the result
        // repeatable.
        if (MatchWildcard(last, name) && (!found || name < best)) {
            best = name;
            found = true;
        }
    }
    closedir(d);
    if (!found) return false;
    const std::string full = slash == std::string::npos ? best : dir + best;
    return FillFindData(full, best, data);
}

namespace {
// Opens path with flags and takes an exclusive flock without waiting.
FileHandle OpenLocked(const std::string& path, int flags, bool* held) {
    // Cleared first, so a failed open is not taken for a held lock.
    if (held) *held = false;
    int fd;
    do {
        // O_NOFOLLOW refuses a symlink only as the last component; links in parent folders are
        // followed. The mode counts only when O_CREAT makes the file.
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return INVALID_FILE_HANDLE;
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // errno has to be read before close can change it.
        if (held) *held = errno == EWOULDBLOCK;
        ::close(fd);
        return INVALID_FILE_HANDLE;
    }
    return fd;
}
}  // namespace

FileHandle TryLockFile(const std::string& path, bool* held) {
    // flock needs no write access, so a read-only open is enough, and an existing file's content
    // stays as it is.
    return OpenLocked(path, O_RDONLY | O_CREAT, held);
}

FileHandle LockExistingFile(const std::string& path, bool* held) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO. Without O_CREAT a
    // missing file is a failure.
    return OpenLocked(path, O_RDONLY | O_NONBLOCK, held);
}

int64_t ReadFileHandleAt(FileHandle h, void* buffer, size_t count, uint64_t offset) {
    if (h == INVALID_FILE_HANDLE) return -1;
    for (;;) {
        ssize_t n = ::pread(h, buffer, count, off_t(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

// Unlike WriteFileHandle, a failure after partial progress returns -1, though the bytes already
// written stay in the file.
int64_t WriteFileHandleAt(FileHandle h, const void* buffer, size_t count, uint64_t offset) {
    if (h == INVALID_FILE_HANDLE) return -1;
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(h, p + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written also counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return -1;
        done += size_t(n);
    }
    return int64_t(done);
}

}  // namespace platform

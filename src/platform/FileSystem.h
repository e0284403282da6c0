// Thin file-system layer: file handles with the desktop platform's sharing rules, attributes,
// directories, the current directory and the program's own path. Paths are used as given
// ('/' separated); callers that take paths from data convert '\' first.
// Every handle is opened close-on-exec, so started programs never inherit one (nor its lock).
// Nothing here throws; failures are results.
// Windows (FileSystem_win.cpp): the wide calls, so UTF-8 names of any script work; results
// that are paths use '/' as well; sharing, attributes, wildcard matching and errors are the
// system's own (errno is set from the Win32 error where a comment below names errno).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace platform {

#ifdef _WIN32
// A Win32 HANDLE kept as an integer, so this header needs no system header;
// INVALID_HANDLE_VALUE is -1.
using FileHandle = intptr_t;
#else
using FileHandle = int;  // a file descriptor
#endif
inline constexpr FileHandle INVALID_FILE_HANDLE = -1;

enum class FileAccess { Read, Write, ReadWrite };
// On Linux, sharing is emulated with advisory flock locks, which processes of this system honour:
// None takes an exclusive lock; Read with read access takes a shared lock; Read with write
// access takes an exclusive lock (others may read, but no reader may open while a writer
// holds the file, as the platform's rules give); Write and ReadWrite take no lock.
// The lock is tried without waiting; a held lock makes the open fail. Windows uses these as
// its share modes; others may rename or delete the file unless nothing is shared.
enum class FileShare { None, Read, Write, ReadWrite };
enum class FileCreate {
    OpenExisting,  // the file must exist
    OpenAlways,    // open, or create when missing; content kept
    CreateAlways,  // create, or empty an existing file (only after the lock is held)
};

// INVALID_FILE_HANDLE on failure (missing file, no access, lock held by another open), errno
// telling why (EWOULDBLOCK for a held lock). New files get mode 0644 less the umask.
FileHandle OpenFileHandle(const std::string& path, FileAccess access, FileShare share,
                          FileCreate create);
void CloseFileHandle(FileHandle h);
// Bytes read (0 at the end), -1 on failure. Retries on EINTR.
int64_t ReadFileHandle(FileHandle h, void* buffer, size_t count);
// Bytes written (loops over short writes), -1 on failure.
int64_t WriteFileHandle(FileHandle h, const void* buffer, size_t count);
// origin 0 start, 1 current, 2 end; new position or -1.
int64_t SeekFileHandle(FileHandle h, int64_t distance, int origin);
// Cuts or extends the open file to length bytes; the position is left as it is.
bool SetFileHandleLength(FileHandle h, uint64_t length);
// Same open file (and so the same lock); INVALID_FILE_HANDLE on failure.
FileHandle DuplicateFileHandle(FileHandle h);
// Sets access/write times of an open file (null keeps that time). Creation is ignored on
// Linux and set on Windows.
bool SetFileHandleTime(FileHandle h, const FILETIME* creation, const FILETIME* lastAccess,
                       const FILETIME* lastWrite);
bool FlushFileHandle(FileHandle h);
// Flushes the file's data, and the size that finds it, to the device (fdatasync): after a
// power loss the file holds what was written. False on failure, errno telling why.
bool SyncFileData(FileHandle h);
// Starts writing length bytes of an open file from offset to the device without waiting for
// them, so the device works while more is written and a later SyncFileData waits only for the
// rest. False when the system does not; nothing is lost then.
bool StartFileWriteback(FileHandle h, uint64_t offset, uint64_t length);
// Flushes a folder's entries (names made, renamed or removed in it) to the device, so a
// rename into it survives a power loss. False on failure, errno telling why.
bool SyncDirectory(const std::string& path);

// Absolute form of path against the current directory ("." and ".." folded, no symlink
// resolution); path itself when that fails.
std::string GetFullPathName(const std::string& path);

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// DIRECTORY for directories, READONLY when the owner has no write bit, HIDDEN for a name
// beginning with '.', else NORMAL. INVALID_FILE_ATTRIBUTES when the path does not exist.
uint32_t GetFileAttributesA(const std::string& path);
// Normal attributes: gives the owner the write bit back (clears read-only). False on failure.
bool SetFileAttributesNormal(const std::string& path);
// Read-only: removes every write bit. False on failure.
bool SetFileReadOnly(const std::string& path);
// Sets the permission bits (masked to 07777). False on failure.
bool SetFileMode(const std::string& path, uint32_t mode);
// The process's umask as it was when the program started: read once, before any thread
// runs, and never set again, so no other thread's new file ever sees a changed mask.
uint32_t GetUmask();

bool DeleteFileA(const std::string& path);
bool CreateDirectoryA(const std::string& path);
bool RemoveDirectoryA(const std::string& path);
// Renames from over to, replacing an existing file atomically. False on failure, errno
// telling why.
bool MoveFileReplace(const std::string& from, const std::string& to);
// MoveFileReplace for a target that lock holds (a LockExistingFile handle of to, or
// INVALID_FILE_HANDLE); closes lock, keeping errno. Linux: the rename is made while the lock is
// held, so no other open takes it in between. Windows: after the lock is closed, as the system
// refuses to replace a file that any open holds (its own lock included), and so itself refuses
// when another open took it in between.
bool MoveFileReplaceLocked(FileHandle lock, const std::string& from, const std::string& to);

// Bytes an unprivileged writer may still put on the file system that holds path (statvfs).
// False on failure, errno telling why.
bool GetFreeDiskSpace(const std::string& path, uint64_t& bytes);
// An id of the mount that holds path: equal ids mean a rename between them works (and is
// atomic). False on failure.
bool GetFileSystemId(const std::string& path, uint64_t& id);
// Whether a file can be made in folder now: makes an unnamed one (O_TMPFILE), which is gone
// at once, so nothing is left. False with errno telling why (EROFS, EACCES, ENOENT...); true
// also when the file system cannot tell.
bool CanCreateFileIn(const std::string& folder);

// The current directory without a trailing '/', empty on failure.
std::string GetCurrentDirectoryA();
bool SetCurrentDirectoryA(const std::string& path);
// Full path of the running executable (/proc/self/exe), empty on failure.
std::string GetModuleFileNameA();

struct FIND_DATA {
    uint32_t dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    std::string cFileName;  // name without directory
};

// Looks pattern up in its directory. The last component may hold the wildcards '*' (any run,
// also empty) and '?' (one character), and a trailing ".*" also matches where the name ends
// ("*.*" finds every name); names match case-sensitively, as this file system
// stores them. "." and ".." are never matched. With several matches the smallest name (byte
// order) is taken. True and data when something matches.
bool FindFirstFileA(const std::string& pattern, FIND_DATA& data);
// Wildcard match of one name against one pattern component, as FindFirstFileA uses it.
bool MatchWildcard(const std::string& pattern, const std::string& name);

// Opens (creating, mode 0600, never through a symlink) path and takes an exclusive flock on
// it without waiting. The handle holds the lock until closed. On failure: INVALID_FILE_HANDLE
// with *held (if given) true when another open holds the lock, false for other failures.
FileHandle TryLockFile(const std::string& path, bool* held);

// Takes an exclusive flock on an existing file without waiting (not following a symlink),
// to make sure no other open holds it before it is replaced. INVALID_FILE_HANDLE on failure,
// with *held (if given) true only when another open holds a lock on it.
FileHandle LockExistingFile(const std::string& path, bool* held);

// Reads at offset without moving the file position. Bytes read (0 at the end), -1 on failure.
int64_t ReadFileHandleAt(FileHandle h, void* buffer, size_t count, uint64_t offset);
// Writes all count bytes at offset without moving the file position (loops over short
// writes), so several threads may write one handle at once: count, or -1 on failure.
int64_t WriteFileHandleAt(FileHandle h, const void* buffer, size_t count, uint64_t offset);

}  // namespace platform

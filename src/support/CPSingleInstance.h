// Single-instance guard and ending other processes by file name.
// The guard is a lock file in ${XDG_RUNTIME_DIR:-/tmp} named after the program's full path
// (every '/', '\' and ':' replaced by '_'; a name too long for a file is cut and hashed,
// see FitFileName), held with an exclusive flock for as long as the
// object holds it. The file is never deleted (that would race with a new holder); the lock
// ends with the holding process. Used on the GUI thread. On Windows (CPSingleInstance_win.cpp)
// the guard is a named mutex of that name instead (GetLockPath gives the name), held for as long
// as the object holds its handle; a second holder, of this process or another, is refused.
#pragma once

#include <string>

#include "platform/FileSystem.h"

class CPSingleInstance {
public:
    CPSingleInstance() = default;
    ~CPSingleInstance();
    CPSingleInstance(const CPSingleInstance&) = delete;
    CPSingleInstance& operator=(const CPSingleInstance&) = delete;

    // Releases, then claims the guard for name (null or empty: the program's full path).
    // 0 when another live process (or another object of this process) holds it; 1 otherwise,
    // also when the lock file cannot be made at all (then no guard is held).
    int Create(const char* name = nullptr);
    void Release();
    bool IsHeld() const { return m_handle != platform::INVALID_FILE_HANDLE; }

    // Lock file path for name (null or empty: the program's full path); on Windows the
    // mutex's name, GuardName(name).
    static std::string GetLockPath(const char* name);
    // name (null or empty: the program's full path) with every '/', '\' and ':' made '_',
    // cut and hashed where too long for a file name (FitFileName). The whole path counts: two
    // installations that differ only deep in a long path must not share a guard.
    static std::string GuardName(const char* name);

private:
    platform::FileHandle m_handle = platform::INVALID_FILE_HANDLE;
};

// The process-wide guard, created at its first use, released when the process ends.
CPSingleInstance& OneProgram();

// Ends every other process whose executable's file name equals fileName without ASCII case;
// returns how many were found, whether or not they could be ended. Does not wait.
int TerminateProcessesByName(const std::string& fileName);
// Ends every other process that runs this very program file: the same file (device and inode
// of its executable) or the same path (a copy whose file was replaced since). Programs of the
// same file name elsewhere (another installation's updater) are left alone. Returns how many
// were found; does not wait.
int TerminateCopiesOfProgram();

// The trace log: one line per Write, "[level] YYYY-mm-dd HH:MM:SS:" + message + CR LF.
// Each Write opens the file without sharing, appends one line and closes it, so a line is
// on disk when Write returns; a file that cannot be opened (held by another process, folder
// not writable) drops the line silently. Write and SetName may be called from any thread;
// the lock keeps each line whole. Never throws.
// A base name beginning with a drive ("C:\u_log") maps the drive root to the per-user state
// folder (${XDG_STATE_HOME:-$HOME/.local/state}), created on the first write.
#pragma once

#include <cstdarg>
#include <string>

#include "support/CPCriticalSection.h"

class CPLog {
public:
    CPLog();
    virtual ~CPLog();

    void SetName(const std::string& baseName);
    // Base name (mapped as above) + ".log".
    virtual std::string GetFileName();
    // Base name (mapped as above) + ".1.log": the file of the run before the last Reset.
    std::string GetPreviousFileName();
    // Deletes the file; a missing file is no error.
    void Delete();
    // Keeps the file as GetPreviousFileName() (replacing the one kept before; nothing else is
    // kept), then Write(0, "<--- Reset --->"). A file that cannot be moved is deleted.
    void Reset();
#ifdef __MINGW_PRINTF_FORMAT
    // MinGW: its own printf family (C99 formats such as %zu), checked as such.
    void Write(int level, const char* format, ...)
        __attribute__((format(__MINGW_PRINTF_FORMAT, 3, 4)));
#else
    void Write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
#endif
    void WriteV(int level, const char* format, va_list args);

private:
    std::string BaseName();
    std::string MappedBaseName();

    std::string m_baseName = "log";
    CPCriticalSection m_lock;
};

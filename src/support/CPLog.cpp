#include "support/CPLog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/UserDirs.h"
#include "support/CPAutoLock.h"
#include "support/CPFile.h"
#include "support/PathUtils.h"

CPLog::CPLog() = default;
CPLog::~CPLog() = default;

void CPLog::SetName(const std::string& baseName) {
    CPAutoLock guard(m_lock);
    m_baseName = baseName;
}

std::string CPLog::BaseName() {
    CPAutoLock guard(m_lock);
    return m_baseName;
}

std::string CPLog::MappedBaseName() {
    std::string base = NormalizePath(BaseName());
    // A drive root ("C:/") stands for the per-user state folder.
    if (base.size() >= 3 && ((base[0] | 0x20) >= 'a' && (base[0] | 0x20) <= 'z') &&
        base[1] == ':' && base[2] == '/')
        base = platform::GetUserStateDir() + "/" + base.substr(3);
    return base;
}

std::string CPLog::GetFileName() { return MappedBaseName() + ".log"; }

std::string CPLog::GetPreviousFileName() { return MappedBaseName() + ".1.log"; }

void CPLog::Delete() { RemoveFile(GetFileName()); }

void CPLog::Reset() {
    const std::string current = GetFileName();
    const std::string previous = GetPreviousFileName();
    {
        CPAutoLock guard(m_lock);
        // rename() replaces the older copy in one step; a missing file leaves it alone.
        if (std::rename(current.c_str(), previous.c_str()) != 0 && errno != ENOENT)
            RemoveFile(current);
    }
    Write(0, "%s", "<--- Reset --->");
}

void CPLog::Write(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(level, format, args);
    va_end(args);
}

void CPLog::WriteV(int level, const char* format, va_list args) {
    // Format before taking the lock; the lock only covers the file.
    std::string message;
    if (format) {
        va_list copy;
        va_copy(copy, args);
        const int n = vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n > 0) {
            message.resize(size_t(n) + 1);
            vsnprintf(message.data(), message.size(), format, args);
            message.resize(size_t(n));
        }
    }
    // The name is read (under the lock, briefly) before the lock is taken for the file.
    const std::string path = GetFileName();
    CPAutoLock guard(m_lock);
    CPFile file;
    if (!file.Open(path, PF_WRITE)) {
        // The state folder may not exist yet on a first start.
        CreateDirectories(path);
        if (!file.Open(path, PF_WRITE)) return;
    }
    file.Seek(0, 2);
    char stamp[128] = "";
    const time_t now = time(nullptr);
    struct tm tm {};
    if (!localtime_r(&now, &tm) || strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        stamp[0] = '\0';
    char head[160];
    snprintf(head, sizeof head, "[%d] %s:", level, stamp);
    file.WriteLine(head + message);
    file.Close();
}

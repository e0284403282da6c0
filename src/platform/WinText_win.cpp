/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into errno values. Both
 * conversions call the system twice, first for the length and then to fill a string of exactly
 * that size. A failed conversion gives an empty string, just as empty input does.
 */
#include "platform/WinText_win.h"

#include <cerrno>
#include <climits>

namespace platform::win {

std::wstring Widen(std::string_view utf8) {
    // The system call takes the length as an int and fails on 0, so both cases are answered here.
    if (utf8.empty() || utf8.size() > size_t(INT_MAX)) return {};
    // With an explicit length no terminator is counted: the 3 UTF-8 bytes of one Hangul syllable
    // give n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty() || wide.size() > size_t(INT_MAX)) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string NarrowPath(std::wstring_view wide) {
    std::string out = Narrow(wide);
    // Replacing byte by byte works on UTF-8, where every byte of a multi-byte character is 0x80 or
    // above.
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EWOULDBLOCK;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_NOT_SUPPORTED:
            return EOPNOTSUPP;
        default:
            return EIO;
    }
}

bool FailWithLastError() {
    // Call this straight after the failed call, since another Win32 call in between may replace
    // the last error.
    errno = ErrnoOf(GetLastError());
    return false;
}

}  // namespace platform::win

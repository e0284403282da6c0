// SecretFile.h over Win32: a new file whose access list names its owner alone (no rights
// inherited from the folder), the Windows form of mode 0600.
#include "platform/SecretFile.h"

#include <cerrno>

#include "platform/WinText_win.h"

#include <sddl.h>

namespace platform {

FileHandle CreateSecretFile(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return INVALID_FILE_HANDLE;
    }
    // Protected (P): nothing inherited; one entry: full access for the owner (OW).
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        win::FailWithLastError();
        return INVALID_FILE_HANDLE;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // CREATE_NEW fails for any existing name, a link included, so nothing is overwritten.
    HANDLE h = ::CreateFileW(win::Widen(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    ::LocalFree(descriptor);
    if (h == INVALID_HANDLE_VALUE) {
        errno = win::ErrnoOf(error);
        return INVALID_FILE_HANDLE;
    }
    return win::FromHandle(h);
}

bool CloseSecretFile(FileHandle h) {
    if (h == INVALID_FILE_HANDLE) return false;
    const bool flushed = ::FlushFileBuffers(win::ToHandle(h)) != FALSE;
    return ::CloseHandle(win::ToHandle(h)) && flushed;
}

}  // namespace platform

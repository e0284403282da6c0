// CProfile's file read over Win32. The rules are our own reader's (CProfile.cpp), not the
// system's GetPrivateProfileStringW: that one decodes the file in the ANSI code page and would
// turn the bytes of a Korean file into question marks wherever that page is not 949; ours
// keeps the bytes as they are, as on Linux.
#include "platform/CProfile.h"

#include <algorithm>

#include "platform/WinText_win.h"

namespace platform {

bool CProfile::Load(const std::string& path) {
    m_sections.clear();
    // Others may write or replace the file meanwhile, as a text editor does.
    HANDLE h = ::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::string text;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
        const size_t room = kProfileFileMax - text.size();
        text.append(buf, std::min<size_t>(n, room));
        if (text.size() >= kProfileFileMax) break;
    }
    ::CloseHandle(h);
    LoadText(text);
    return true;
}

}  // namespace platform

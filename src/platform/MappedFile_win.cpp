/*
 * Maps a file through a Win32 section object, after checking its length on the open handle. Open
 * begins with Close, so a failed Open leaves the object empty instead of holding the earlier file.
 * Both handles are temporary; only the view's address and length are kept.
 */
#include "platform/MappedFile.h"

#include "platform/WinText_win.h"

namespace platform {

MappedFile::~MappedFile() { Close(); }

bool MappedFile::Open(const std::string& path, uint64_t maxLength) {
    Close();
    if (path.empty()) return false;
    const std::wstring wide = win::Widen(path);
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return win::FailWithLastError();
    LARGE_INTEGER length{};
    bool ok = ::GetFileSizeEx(file, &length) != 0 && length.QuadPart >= 0 &&
              uint64_t(length.QuadPart) <= maxLength && uint64_t(length.QuadPart) <= SIZE_MAX;
    // CreateFileMappingW fails on a file of length 0, so an empty file skips it and succeeds with
    // null data.
    if (ok && length.QuadPart > 0) {
        // The view keeps the mapping (and the file) alive once both handles are closed.
        HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        void* view = mapping ? ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        if (mapping) ::CloseHandle(mapping);
        ok = view != nullptr;
        if (ok) {
            m_data = static_cast<const uint8_t*>(view);
            m_size = size_t(length.QuadPart);
        }
    }
    ::CloseHandle(file);
    return ok;
}

void MappedFile::Close() {
    // The null test makes a second Close harmless, such as the destructor's after an explicit one.
    if (m_data) ::UnmapViewOfFile(m_data);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace platform

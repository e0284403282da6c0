/*
 * Reads and writes small values under HKEY_CURRENT_USER. The three public calls share OpenKey,
 * which widens the path and opens the key, or creates it for the two calls that may add one. Each
 * asks only for the access it uses and closes the key before returning.
 */
#include "platform/Registry.h"

#include "platform/WinText_win.h"

namespace platform {

namespace {
// The key opened (or made, with create) with access; nullptr when it cannot be.
HKEY OpenKey(const std::string& keyPath, REGSAM access, bool create) {
    HKEY key = nullptr;
    const std::wstring path = win::Widen(keyPath);
    const LSTATUS rc =
        create ? ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr)
               : ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &key);
    return rc == ERROR_SUCCESS ? key : nullptr;
}
}  // namespace

bool RegistryReadValue(const std::string& keyPath, const std::string& valueName, uint8_t* data,
                       uint32_t& size) {
    HKEY key = OpenKey(keyPath, KEY_QUERY_VALUE, false);
    if (!key) return false;
    BYTE bytes[4] = {};
    // Goes in as the buffer's capacity and comes back as the value's byte count. The type is not
    // asked for, so a 2-byte REG_BINARY reads as well as a REG_DWORD.
    DWORD length = sizeof bytes;
    // A longer value fails with ERROR_MORE_DATA and counts as missing.
    const LSTATUS rc =
        ::RegQueryValueExW(key, win::Widen(valueName).c_str(), nullptr, nullptr, bytes, &length);
    ::RegCloseKey(key);
    // The caller's data and size are written only after this check, so a failed read leaves both
    // as they were.
    if (rc != ERROR_SUCCESS || length > sizeof bytes) return false;
    for (DWORD i = 0; i < length; ++i) data[i] = bytes[i];
    size = length;
    return true;
}

bool RegistryCreateKey(const std::string& keyPath) {
    // Creating a key that already exists just opens it, so repeated calls succeed.
    HKEY key = OpenKey(keyPath, KEY_QUERY_VALUE, true);
    if (!key) return false;
    ::RegCloseKey(key);
    return true;
}

bool RegistryWriteDword(const std::string& keyPath, const std::string& valueName, uint32_t data) {
    HKEY key = OpenKey(keyPath, KEY_SET_VALUE, true);
    if (!key) return false;
    const DWORD value = data;
    const LSTATUS rc = ::RegSetValueExW(key, win::Widen(valueName).c_str(), 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&value), sizeof value);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

}  // namespace platform

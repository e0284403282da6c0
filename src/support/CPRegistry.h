// 32-bit values under one base key of a small registry-like store.
// The store is per user, under ${XDG_CONFIG_HOME:-$HOME/.config}: a key path
// "SOFTWARE\PelmorUpdate\<title>" is the folder PelmorUpdate/<title> there (a leading
// "SOFTWARE" component is dropped; components are escaped into safe file names, cut and
// hashed where too long, see FitFileName), and each
// value is a file of up to 4 bytes (little-endian) in its key's folder, replaced atomically.
// Both roots map to the same per-user store. Keeps nothing open between calls; failures show
// only in the results. Thread-safe for different values; not a lock between processes.
// Windows (CPRegistry_win.cpp): the registry itself, both roots under HKEY_CURRENT_USER (a
// program without elevation cannot write HKEY_LOCAL_MACHINE), the key path as given and each
// value a REG_DWORD.
#pragma once

#include <cstdint>
#include <string>

using HKEY = uintptr_t;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;

class CPRegistry {
public:
    // base path := parentPath + "\" + keyName.
    CPRegistry(const std::string& keyName, const std::string& parentPath, HKEY root);
    virtual ~CPRegistry() = default;

    // subKey null: the base path; else base path + "\" (unless it ends with one) + subKey.
    std::string GetKeyPath(const char* subKey) const;
    // The value, or def when the key or value is missing (or longer than 4 bytes). A shorter
    // value overwrites only the low bytes of def.
    uint32_t ReadDword(const char* subKey, const std::string& valueName, uint32_t def) const;
    // 1 when the key exists afterwards.
    int CreateKey(const char* subKey) const;
    // 1 when stored (the key chain is created when needed).
    int WriteDword(const char* subKey, const std::string& valueName, uint32_t data) const;

    // Folder that holds the key (for tests and diagnostics); on Windows the key's full path,
    // "HKEY_CURRENT_USER\" + GetKeyPath(subKey).
    std::string GetKeyFolder(const char* subKey) const;

private:
    std::string m_basePath;
    HKEY m_root;
};

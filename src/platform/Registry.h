// The system's registry, on Windows only (Registry_win.cpp): values of up to 4 bytes under
// keys of the current user (HKEY_CURRENT_USER). Linux has no registry; its per-user store is
// the files of support/CPRegistry_linux.cpp. Key paths are '\' separated below the root, names
// UTF-8 (the wide calls take them in UTF-16). Each call opens and closes its key; failures are
// results; thread-safe; nothing throws.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// True and the value's bytes (at most 4, little-endian as a DWORD keeps them) and their
// count when the value exists and is no longer than 4 bytes.
bool RegistryReadValue(const std::string& keyPath, const std::string& valueName, uint8_t* data,
                       uint32_t& size);
// Creates the key and the keys above it when missing; true when it exists afterwards.
bool RegistryCreateKey(const std::string& keyPath);
// Stores a REG_DWORD, creating the key chain when needed.
bool RegistryWriteDword(const std::string& keyPath, const std::string& valueName, uint32_t data);

}  // namespace platform

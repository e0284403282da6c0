// CPRegistry's store on Windows: the registry under HKEY_CURRENT_USER (platform/Registry.h).
#include "support/CPRegistry.h"

#include "platform/Registry.h"

// The root prefix appears only in this text; the read, create and write calls below pass the bare
// GetKeyPath result.
std::string CPRegistry::GetKeyFolder(const char* subKey) const {
    return "HKEY_CURRENT_USER\\" + GetKeyPath(subKey);
}

uint32_t CPRegistry::ReadDword(const char* subKey, const std::string& valueName,
                               uint32_t def) const {
    uint8_t data[4] = {};
    uint32_t n = 0;
    if (!platform::RegistryReadValue(GetKeyPath(subKey), valueName, data, n)) return def;
    // Stored bytes replace def's from the lowest up, so a value shorter than four bytes keeps
    // def's upper ones: def 0x11223344 and a single stored byte 0xFF give 0x112233FF.
    uint32_t result = def;
    for (uint32_t i = 0; i < n; ++i)
        result = (result & ~(0xFFu << (8 * i))) | (uint32_t(data[i]) << (8 * i));
    return result;
}

int CPRegistry::CreateKey(const char* subKey) const {
    return platform::RegistryCreateKey(GetKeyPath(subKey)) ? 1 : 0;
}

int CPRegistry::WriteDword(const char* subKey, const std::string& valueName, uint32_t data) const {
    return platform::RegistryWriteDword(GetKeyPath(subKey), valueName, data) ? 1 : 0;
}

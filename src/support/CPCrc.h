// CRC-32 (zip/zlib: reflected 0xEDB88320, initial 0xFFFFFFFF, final XOR 0xFFFFFFFF).
#pragma once

#include <cstdint>
#include <string>

class CPCrc {
public:
    virtual ~CPCrc() = default;

    void Update(uint8_t byte);
    // len <= 0 changes nothing.
    void Update(const void* buffer, int64_t len);
    // Runs the file's bytes through the register, read in 32768-byte chunks through CPFile
    // mode 0x11; a file that cannot be opened leaves the register; a read error ends early.
    void UpdateFile(const std::string& path);
    uint32_t GetRegister() const { return m_register; }
    uint32_t GetValue() const { return m_register ^ 0xFFFFFFFFu; }

private:
    uint32_t m_register = 0xFFFFFFFFu;
};

// CRC-32 of the file; 0 for an empty, missing or unreadable file.
uint32_t GetFileCrc(const std::string& path);

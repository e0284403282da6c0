#include "support/CPCrc.h"

#include <zlib.h>

#include <vector>

#include "support/CPFile.h"

namespace {
constexpr uint32_t kChunk = 32768;
}

void CPCrc::Update(uint8_t byte) { Update(&byte, 1); }

void CPCrc::Update(const void* buffer, int64_t len) {
    if (len <= 0 || !buffer) return;
    // zlib keeps the register inverted; hand it the pre-inverted value and invert back.
    uLong crc = m_register ^ 0xFFFFFFFFu;
    const Bytef* p = static_cast<const Bytef*>(buffer);
    while (len > 0) {
        const uInt n = len > 0x40000000 ? 0x40000000u : uInt(len);
        crc = crc32(crc, p, n);
        p += n;
        len -= n;
    }
    m_register = uint32_t(crc) ^ 0xFFFFFFFFu;
}

void CPCrc::UpdateFile(const std::string& path) {
    CPFile file;
    if (!file.Open(path, PF_READ | PF_SHARE_READ)) return;
    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
        const uint32_t n = file.Read(buffer.data(), kChunk);
        if (n == 0) break;
        Update(buffer.data(), n);
    }
    file.Close();
}

uint32_t GetFileCrc(const std::string& path) {
    CPCrc crc;
    crc.UpdateFile(path);
    return crc.GetValue();
}

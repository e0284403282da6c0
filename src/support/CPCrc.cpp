#include "support/CPCrc.h"

#include <zlib.h>

#include <thread>
#include <vector>

#include "support/CPFile.h"

namespace {
constexpr uint32_t kChunk = 32768;
// From this size on the second half of a file is checksummed on a helper thread while this
// one does the first half; zlib combines the two values.
constexpr uint64_t kSplitMin = 8u << 20;

struct Span {
    uLong crc = 0;       // zlib value of the bytes read
    uint64_t bytes = 0;  // bytes read
    bool complete = false;
};

// zlib's crc32 of [from, to) read in kChunk pieces; to == UINT64_MAX reads to the end.
// Stops at the end, at a read error, or (for a bounded span) short of to.
Span CrcSpan(platform::FileHandle h, uLong start, uint64_t from, uint64_t to) {
    Span s;
    s.crc = start;
    std::vector<Bytef> buffer(kChunk);
    uint64_t at = from;
    for (;;) {
        const uint64_t want = to == UINT64_MAX ? kChunk : std::min<uint64_t>(kChunk, to - at);
        if (want == 0) {
            s.complete = true;
            break;
        }
        const int64_t n = platform::ReadFileHandleAt(h, buffer.data(), size_t(want), at);
        if (n <= 0) {
            s.complete = n == 0 && to == UINT64_MAX;
            break;
        }
        s.crc = crc32(s.crc, buffer.data(), uInt(n));
        at += uint64_t(n);
        s.bytes += uint64_t(n);
    }
    return s;
}
}  // namespace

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
    const uLong start = m_register ^ 0xFFFFFFFFu;
    const int64_t length = platform::SeekFileHandle(file.GetHandle(), 0, 2);
    if (length >= int64_t(kSplitMin)) {
        const uint64_t half = uint64_t(length) / 2 / kChunk * kChunk;
        Span second;
        try {
            std::thread helper([&] { second = CrcSpan(file.GetHandle(), 0, half, UINT64_MAX); });
            const Span first = CrcSpan(file.GetHandle(), start, 0, half);
            helper.join();
            uLong crc = first.crc;
            // A first half cut short ends the file there; the second half then does not count.
            if (first.complete && second.bytes)
                crc = crc32_combine(crc, second.crc, z_off_t(second.bytes));
            m_register = uint32_t(crc) ^ 0xFFFFFFFFu;
            return;
        } catch (...) {
            // No helper thread: read it all here.
        }
    }
    const Span all = CrcSpan(file.GetHandle(), start, 0, UINT64_MAX);
    m_register = uint32_t(all.crc) ^ 0xFFFFFFFFu;
}

uint32_t GetFileCrc(const std::string& path) {
    CPCrc crc;
    crc.UpdateFile(path);
    return crc.GetValue();
}

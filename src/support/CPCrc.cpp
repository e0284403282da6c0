#include "support/CPCrc.h"

#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/CPFile.h"

namespace {
constexpr uint32_t kChunk = 32768;
// Files from this size on are read by a helper thread while this one computes, so the
// copy out of the page cache overlaps the checksum. The ring bounds memory at 512 KiB.
constexpr uint32_t kPipelineMin = 4u << 20;
constexpr uint32_t kRingSlots = 16;

// Reads file to its end in kChunk pieces on a helper thread and hands each piece to update
// in order. False (nothing consumed) when the thread cannot be started.
template <typename Update>
bool ReadPipelined(CPFile& file, Update&& update) {
    std::vector<uint8_t> ring(size_t(kRingSlots) * kChunk);
    uint32_t lengths[kRingSlots] = {};
    std::atomic<uint64_t> produced{0}, consumed{0};
    auto slot = [&](uint64_t i) { return ring.data() + (i % kRingSlots) * kChunk; };
    std::thread reader;
    try {
        reader = std::thread([&] {
            for (uint64_t i = 0;; ++i) {
                uint64_t done = consumed.load(std::memory_order_acquire);
                while (i - done == kRingSlots) {
                    consumed.wait(done, std::memory_order_acquire);
                    done = consumed.load(std::memory_order_acquire);
                }
                const uint32_t n = file.Read(slot(i), kChunk);
                lengths[i % kRingSlots] = n;
                produced.store(i + 1, std::memory_order_release);
                produced.notify_one();
                if (n == 0) return;  // the end, or a read error that ends the file early
            }
        });
    } catch (...) {
        return false;
    }
    for (uint64_t i = 0;; ++i) {
        uint64_t ready = produced.load(std::memory_order_acquire);
        while (ready == i) {
            produced.wait(ready, std::memory_order_acquire);
            ready = produced.load(std::memory_order_acquire);
        }
        const uint32_t n = lengths[i % kRingSlots];
        if (n == 0) break;
        update(slot(i), n);
        consumed.store(i + 1, std::memory_order_release);
        consumed.notify_one();
    }
    reader.join();
    return true;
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
    if (file.GetLength() >= kPipelineMin &&
        ReadPipelined(file, [this](const uint8_t* p, uint32_t n) { Update(p, n); }))
        return;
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

#include "support/ChunkRule.h"

#include <algorithm>
#include <vector>

bool ChunkRule::IsValid() const {
    return minSize >= 64 && minSize < maxSize && maxSize <= (16u << 20) && maskBits >= 8 &&
           maskBits <= 30;
}

std::array<uint64_t, 256> MakeGearTable(uint64_t seed) {
    std::array<uint64_t, 256> table{};
    uint64_t state = seed;
    for (uint64_t& value : table) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        value = z ^ (z >> 31);
    }
    return table;
}

CChunkCutter::CChunkCutter(const ChunkRule& rule)
    : m_rule(rule), m_table(MakeGearTable(rule.seed)), m_mask(~0ull << (64 - rule.maskBits)) {}

size_t CChunkCutter::Scan(const uint8_t* data, size_t size, bool& cut) {
    cut = false;
    size_t i = 0;
    // Bytes before minSize - 64 do not reach the hash at minSize: skip them.
    const uint64_t warm = m_rule.minSize - 64;
    if (m_length < warm) {
        const uint64_t skip = std::min<uint64_t>(warm - m_length, size);
        i = size_t(skip);
        m_length += skip;
    }
    uint64_t hash = m_hash;
    const uint64_t* const table = m_table.data();
    // Up to minSize the hash only warms up; from there on each byte may end the chunk, the
    // one at maxSize does.
    if (m_length < m_rule.minSize) {
        const size_t n = size_t(std::min<uint64_t>(m_rule.minSize - m_length, size - i));
        for (const size_t end = i + n; i < end; ++i) hash = (hash << 1) + table[data[i]];
        m_length += n;
        if (m_length < m_rule.minSize) {
            m_hash = hash;
            return i;
        }
        // The byte that brought the chunk to minSize may end it too.
        if ((hash & m_mask) == 0) {
            m_hash = 0;
            m_length = 0;
            cut = true;
            return i;
        }
    }
    const size_t limit = size_t(std::min<uint64_t>(m_rule.maxSize - m_length, size - i));
    const size_t start = i;
    const size_t end = i + limit;
    const uint64_t mask = m_mask;
    while (i < end) {
        hash = (hash << 1) + table[data[i++]];
        if ((hash & mask) == 0) {
            cut = true;
            break;
        }
    }
    m_length += i - start;
    if (!cut && m_length >= m_rule.maxSize) cut = true;
    if (cut) {
        m_hash = 0;
        m_length = 0;
    } else {
        m_hash = hash;
    }
    return i;
}

bool CutFile(platform::FileHandle file, const ChunkRule& rule, const ChunkVisitor& visit,
             uint64_t* total) {
    CChunkCutter cutter(rule);
    // Room for one read past a whole chunk carried over from the read before.
    constexpr size_t kRead = 4u << 20;
    std::vector<uint8_t> buffer(kRead + rule.maxSize);
    size_t held = 0;      // bytes of the current chunk at the front of buffer
    size_t scanned = 0;   // of them, those the cutter has seen
    uint64_t offset = 0;  // of the current chunk in the file
    bool ended = false;
    while (!ended) {
        const int64_t got = platform::ReadFileHandle(file, buffer.data() + held, kRead);
        if (got < 0) return false;
        ended = got == 0;
        held += size_t(got);
        size_t start = 0;  // of the current chunk in buffer
        while (scanned < held) {
            bool cut = false;
            scanned += cutter.Scan(buffer.data() + scanned, held - scanned, cut);
            if (!cut) break;
            if (!visit(offset, buffer.data() + start, scanned - start)) return false;
            offset += scanned - start;
            start = scanned;
        }
        if (ended && start < held) {
            if (!visit(offset, buffer.data() + start, held - start)) return false;
            offset += held - start;
            start = held;
        }
        std::copy(buffer.begin() + std::ptrdiff_t(start), buffer.begin() + std::ptrdiff_t(held),
                  buffer.begin());
        held -= start;
        scanned -= start;
    }
    if (total != nullptr) *total = offset;
    return true;
}

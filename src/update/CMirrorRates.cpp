/*
 * Keeps one bytes-per-second figure per mirror slot and judges from them whether a worker should
 * change mirrors. Reset sets the valid slots, Set and Record overwrite a slot's figure, and Best
 * and Record search the other slots, each under the same lock. A 0 held for another slot never
 * causes a move.
 */
#include "update/CMirrorRates.h"

void CMirrorRates::Reset(uint32_t validSlots) {
    std::lock_guard<std::mutex> g(m_lock);
    m_valid = validSlots;
    for (uint64_t& r : m_rate) r = 0;
}

void CMirrorRates::Set(int slot, uint64_t bytesPerSecond) {
    if (slot < 0 || slot >= U_MIRROR_COUNT) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_rate[slot] = bytesPerSecond;
}

uint64_t CMirrorRates::Get(int slot) const {
    if (slot < 0 || slot >= U_MIRROR_COUNT) return 0;
    std::lock_guard<std::mutex> g(m_lock);
    return m_rate[slot];
}

int CMirrorRates::Best(int slot, uint64_t* rate) const {
    std::lock_guard<std::mutex> g(m_lock);
    int best = -1;
    for (int s = 0; s < U_MIRROR_COUNT; ++s)
        if (s != slot && (m_valid >> s & 1) && m_rate[s] > 0 &&
            (best < 0 || m_rate[s] > m_rate[best]))
            best = s;
    *rate = best < 0 ? 0 : m_rate[best];
    return best;
}

int CMirrorRates::Record(int slot, uint64_t bytes, uint64_t micros) {
    if (slot < 0 || slot >= U_MIRROR_COUNT || bytes < kMeaningfulBytes || micros == 0) return -1;
    // bytes below 4 GiB: no overflow.
    const uint64_t rate = bytes * 1000000ull / micros;
    std::lock_guard<std::mutex> g(m_lock);
    m_rate[slot] = rate;
    int best = -1;
    for (int s = 0; s < U_MIRROR_COUNT; ++s)
        if (s != slot && (m_valid >> s & 1) && (best < 0 || m_rate[s] > m_rate[best])) best = s;
    // With another slot at 1000, a rate of 300 gives 900 and the worker moves; 400 gives 1200 and
    // it stays.
    if (best < 0 || rate * kMoveFactor >= m_rate[best]) return -1;
    return best;
}

// The run's latest throughput figure of each mirror slot, from the probe and from the workers'
// transfers, and the rule that moves a worker off a mirror that delivers far less than another.
//
// Ownership: one per engine, reset at the start of each run's transfers.
// Threads: every member may be called from any thread (one lock, never held while calling
// out). Errors: none.
#pragma once

#include <cstdint>
#include <mutex>

#include "wire/U_HEADER.h"

class CMirrorRates {
public:
    // A transfer shorter than this says more about the request's latency than about the
    // mirror's rate: it is not recorded.
    static constexpr uint64_t kMeaningfulBytes = 512 << 10;
    // A worker moves when its mirror's figure is under a third of another's.
    static constexpr uint64_t kMoveFactor = 3;
    // Moves of one worker in one run, so two mirrors whose figures swap cannot keep it busy
    // re-connecting.
    static constexpr int kMaxMoves = 2;
    // Moves of one worker in one run while a transfer runs, counted apart: a worker moved by a
    // figure that proved wrong can still leave that mirror.
    static constexpr int kMaxLiveMoves = 3;

    // Forgets every figure; only the valid slots (bit i: slot i) may be moved to.
    void Reset(uint32_t validSlots);
    // The probe's figure of a slot in bytes per second (0: none).
    void Set(int slot, uint64_t bytesPerSecond);
    uint64_t Get(int slot) const;
    // A finished transfer of bytes in micros on slot's mirror. Recorded when it was of a
    // meaningful size. The slot to move to: the valid one of the best figure when this
    // slot's figure is under a third of it; -1: stay.
    int Record(int slot, uint64_t bytes, uint64_t micros);
    // The valid slot other than slot with the best figure (its figure in rate), or -1.
    int Best(int slot, uint64_t* rate) const;

private:
    mutable std::mutex m_lock;
    uint32_t m_valid = 0;
    uint64_t m_rate[U_MIRROR_COUNT] = {};
};

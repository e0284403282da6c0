// A bandwidth cap shared by the channels of one run: the total in bytes per second is split
// evenly between the channels that are transferring at the moment, so one channel alone gets
// the whole cap and two get half each.
//
// Ownership: owned by the engine; channels hold a pointer for their Download's duration.
// Threads: every member may be called from any thread (atomic words). Errors: none.
#pragma once

#include <atomic>
#include <cstdint>

class CBandwidthShare {
public:
    // kilobytesPerSecond as u_client.ini gives it (1 KB = 1024 bytes); 0 or less: no cap.
    static uint64_t BytesPerSecond(int64_t kilobytesPerSecond);
    // Each of active channels' share of total (0: no cap). Never 0 under a cap, so a channel
    // is never stopped by rounding.
    static uint64_t ShareOf(uint64_t total, int32_t active);

    void SetTotal(uint64_t bytesPerSecond) { m_total.store(bytesPerSecond); }
    uint64_t GetTotal() const { return m_total.load(); }
    // A channel starts and ends a transfer.
    void Join() { m_active.fetch_add(1); }
    void Leave() { m_active.fetch_sub(1); }
    int32_t GetActive() const { return m_active.load(); }
    // A transferring channel's share now (0: no cap).
    uint64_t Share() const { return ShareOf(m_total.load(), m_active.load()); }

private:
    std::atomic<uint64_t> m_total{0};
    std::atomic<int32_t> m_active{0};
};

// Watches one item transfer while it runs: once its rate over the last window stays under the
// floor (a third of another valid mirror's figure, read as the transfer goes), it stops the
// channel from inside the report, so the worker can keep the bytes and continue the item on
// the faster mirror. A mirror fast for its first bytes and slow afterwards no longer keeps its
// connection for the rest of the item.
//
// Ownership: on the worker's stack for one transfer; the inner observer and the channel are
// not owned. Threads: the reports come on the thread running Download (the worker's), and
// Fired and Rate are read there after it returned. Errors: none; nothing throws (floor must
// not throw).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "http/CHttpRelay.h"
#include "http/IHttpChannel.h"

class CLiveRateWatch final : public CHttpRelay {
public:
    // floor: bytes per second the transfer must keep, 0 for none (asked at most every quarter
    // of a second); windowMs: how long it must have stayed under it.
    CLiveRateWatch(IHttpOutbound* inner, IHttpChannel& channel, std::function<uint64_t()> floor,
                   uint32_t windowMs);

    void OnDownloadBegin(const std::string& remoteName, int32_t size) override;
    int32_t OnDownloadProgress(const std::string& remoteName, int32_t chunk, int32_t received,
                               int32_t size) override;

    // The transfer was stopped for its rate.
    bool Fired() const { return m_fired; }
    // Its rate over the last window when it was (bytes per second).
    uint64_t Rate() const { return m_rate; }

private:
    struct Sample {
        uint32_t ms;
        uint64_t bytes;
    };

    IHttpChannel& m_channel;
    std::function<uint64_t()> m_floor;
    const uint32_t m_windowMs;
    std::deque<Sample> m_samples;  // the last window's, and one at or before its start
    uint32_t m_begin = 0;
    uint32_t m_checked = 0;
    uint64_t m_bytes = 0;  // received in this transfer (kept bytes not counted)
    bool m_fired = false;
    uint64_t m_rate = 0;
};

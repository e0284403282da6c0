// Holds a receiver to a rate by pausing between its reads: the WinHTTP channel's and probe's
// max_speed share, where libcurl has a receive limit of its own. Pure: the time is passed in.
//
// Threads: one object belongs to the thread of its transfer. Errors: none.
#pragma once

#include <chrono>
#include <cstdint>

class CReceivePace {
public:
    using Clock = std::chrono::steady_clock;

    // bytes per second (0: none). A changed rate starts the measure afresh at now.
    void SetRate(uint64_t rate, Clock::time_point now);
    uint64_t Rate() const { return m_rate; }
    // n bytes came at now.
    void Received(uint64_t n, Clock::time_point now);
    // How long from now until the next read may start (zero: at once).
    Clock::duration Wait(Clock::time_point now) const;
    // The longest next read: a tenth of a second's worth at the rate, at least kSmallestRead,
    // at most most (all of it without a rate), so a read cannot take a burst past the rate.
    uint32_t NextRead(uint32_t most) const;

    static constexpr uint32_t kSmallestRead = 1024;

private:
    uint64_t m_rate = 0;
    Clock::time_point m_start;
    uint64_t m_bytes = 0;  // since m_start
};

// The time and size rules of one HTTP transfer, apart from any socket or clock: the caller
// passes the time of each event and the bytes that came, and asks whether the transfer may go
// on. Every channel (CPHttp) drives one per Download; tests drive it on a pretended clock.
//
// Rules, in the order they are checked:
// - answer: the answer's headers must be in within `answer` of the start (time-out);
// - total: the whole transfer must end within `total` of the start, when set (time-out);
// - size: neither the declared length nor the bytes received may pass `maxBytes` (too large);
// - stall: once answered, some byte must come at least every `stall` (stalled);
// - floor: once answered, each window of `floorWindow` must bring at least
//   `floorBytesPerSecond` times its length in seconds, when set (too slow).
//
// Threads: one object belongs to the thread that made it, the one that runs its transfer
// (checked with CThreadChecker when the checks are on). Errors: none; every outcome is a
// verdict.
#pragma once

#include <chrono>
#include <cstdint>

#include "support/CThreadChecker.h"

enum class TransferVerdict {
    GoOn,
    TimedOut,  // no answer in time, or past the total deadline
    Stalled,   // nothing received for the stall time
    TooSlow,   // a window below the speed floor
    TooLarge,  // more than the size cap, declared or received
};

// A duration of zero switches the rule off (answer and stall always apply).
struct TransferLimits {
    std::chrono::milliseconds answer{3000};
    std::chrono::milliseconds stall{60000};
    std::chrono::milliseconds total{0};
    std::chrono::milliseconds floorWindow{0};
    uint32_t floorBytesPerSecond = 0;
    uint64_t maxBytes = UINT64_MAX;
};

class TransferWatch {
public:
    using Clock = std::chrono::steady_clock;

    TransferWatch(const TransferLimits& limits, Clock::time_point start);

    // The answer's headers are in at now. declared: its Content-Length, or null when it has
    // none. From now on the body rules apply.
    TransferVerdict Answered(Clock::time_point now, const uint64_t* declared);
    // n body bytes came at now.
    TransferVerdict Received(Clock::time_point now, uint64_t n);
    // The verdict at now, nothing new having come. Closes a floor window that has run out.
    TransferVerdict Check(Clock::time_point now);
    // How long from now until Check can next give another verdict (never negative); the
    // longest a caller may wait for data before asking again.
    Clock::duration UntilNextCheck(Clock::time_point now) const;

    bool IsAnswered() const { return m_answered; }
    uint64_t ReceivedBytes() const { return m_received; }

private:
    // The earliest point at which a time rule fails, as things stand.
    Clock::time_point NextDeadline() const;

    TransferLimits m_limits;
    Clock::time_point m_start;
    bool m_answered = false;
    Clock::time_point m_lastData;
    Clock::time_point m_windowStart;
    uint64_t m_windowBytes = 0;
    uint64_t m_received = 0;
    THREAD_CHECKER(m_threadChecker);
};

// Log text of a verdict: "go on", "time-out", "stalled", "too slow", "too large".
const char* TransferVerdictText(TransferVerdict verdict);

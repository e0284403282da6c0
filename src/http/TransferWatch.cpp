/*
 * Judges a transfer by comparing the times it is handed with three marks: the start, the last data
 * and the start of the current speed window. Answered moves the watch from the wait for headers to
 * the body phase, Received books bytes and then runs Check, and UntilNextCheck works out its wait
 * from the same marks and limits that Check tests.
 */
#include "http/TransferWatch.h"

#include <algorithm>

using Clock = TransferWatch::Clock;

namespace {

bool On(std::chrono::milliseconds rule) { return rule.count() > 0; }

}  // namespace

TransferWatch::TransferWatch(const TransferLimits& limits, Clock::time_point start)
    : m_limits(limits), m_start(start), m_lastData(start), m_windowStart(start) {}

TransferVerdict TransferWatch::Answered(Clock::time_point now, const uint64_t* declared) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // Checked before the answer counts: headers that come late are still a time-out.
    TransferVerdict verdict = Check(now);
    if (verdict != TransferVerdict::GoOn) return verdict;
    if (declared && *declared > m_limits.maxBytes) return TransferVerdict::TooLarge;
    m_answered = true;
    // The stall and floor clocks start over here, so the wait for the headers does not count
    // against the body.
    m_lastData = now;
    m_windowStart = now;
    m_windowBytes = 0;
    return TransferVerdict::GoOn;
}

TransferVerdict TransferWatch::Received(Clock::time_point now, uint64_t n) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // Compared with the room left, since m_received + n could wrap; the min keeps the subtraction
    // from going below zero. With a cap of 100 and 90 received, 10 more fit and 11 are too large.
    if (n > m_limits.maxBytes - std::min(m_received, m_limits.maxBytes)) {
        m_received = m_limits.maxBytes;
        return TransferVerdict::TooLarge;
    }
    m_received += n;
    if (n > 0) {
        m_lastData = now;
        m_windowBytes += n;
    }
    return Check(now);
}

TransferVerdict TransferWatch::Check(Clock::time_point now) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const auto since = [&](Clock::time_point t) { return now - t; };
    if (!m_answered && since(m_start) >= m_limits.answer) return TransferVerdict::TimedOut;
    if (On(m_limits.total) && since(m_start) >= m_limits.total) return TransferVerdict::TimedOut;
    if (!m_answered) return TransferVerdict::GoOn;
    if (since(m_lastData) >= m_limits.stall) return TransferVerdict::Stalled;
    if (On(m_limits.floorWindow) && m_limits.floorBytesPerSecond > 0 &&
        since(m_windowStart) >= m_limits.floorWindow) {
        // The window as it really ran: a late check asks for its whole length.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since(m_windowStart));
        // With a floor of 1000 bytes per second and a 10 s window first checked after 12 s, 12000
        // bytes are needed, not 10000.
        const uint64_t needed =
            uint64_t(m_limits.floorBytesPerSecond) * uint64_t(ms.count()) / 1000;
        if (m_windowBytes < needed) return TransferVerdict::TooSlow;
        m_windowStart = now;
        m_windowBytes = 0;
    }
    return TransferVerdict::GoOn;
}

Clock::time_point TransferWatch::NextDeadline() const {
    Clock::time_point next = m_answered ? m_lastData + m_limits.stall : m_start + m_limits.answer;
    if (On(m_limits.total)) next = std::min(next, m_start + m_limits.total);
    // The end of a window is a time to ask again, not surely a failure: Check may find enough
    // bytes and open the next one.
    if (m_answered && On(m_limits.floorWindow) && m_limits.floorBytesPerSecond > 0)
        next = std::min(next, m_windowStart + m_limits.floorWindow);
    return next;
}

Clock::duration TransferWatch::UntilNextCheck(Clock::time_point now) const {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    return std::max(NextDeadline() - now, Clock::duration::zero());
}

const char* TransferVerdictText(TransferVerdict verdict) {
    switch (verdict) {
        case TransferVerdict::GoOn:
            return "go on";
        case TransferVerdict::TimedOut:
            return "time-out";
        case TransferVerdict::Stalled:
            return "stalled";
        case TransferVerdict::TooSlow:
            return "too slow";
        case TransferVerdict::TooLarge:
            return "too large";
    }
    return "go on";
}

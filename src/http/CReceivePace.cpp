#include "http/CReceivePace.h"

#include <algorithm>

namespace {

// A receiver that fell behind its rate (a slow link) catches up by at most this much: the
// measure starts afresh instead of allowing a burst of everything it missed.
constexpr std::chrono::milliseconds kLongestCredit{250};

}  // namespace

void CReceivePace::SetRate(uint64_t rate, Clock::time_point now) {
    if (rate == m_rate) return;
    m_rate = rate;
    m_start = now;
    m_bytes = 0;
}

void CReceivePace::Received(uint64_t n, Clock::time_point now) {
    if (m_rate == 0) return;
    // When the bytes so far were due before now - kLongestCredit, begin again at now.
    const auto due = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(m_bytes) / double(m_rate)));
    if (m_start + due + kLongestCredit < now) {
        m_start = now;
        m_bytes = 0;
    }
    m_bytes += n;
}

CReceivePace::Clock::duration CReceivePace::Wait(Clock::time_point now) const {
    if (m_rate == 0) return Clock::duration::zero();
    const auto due = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(m_bytes) / double(m_rate)));
    return std::max(m_start + due - now, Clock::duration::zero());
}

uint32_t CReceivePace::NextRead(uint32_t most) const {
    if (m_rate == 0) return most;
    const uint64_t tenth = std::max<uint64_t>(m_rate / 10, kSmallestRead);
    return static_cast<uint32_t>(std::min<uint64_t>(tenth, most));
}

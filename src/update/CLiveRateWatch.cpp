/*
 * Measures the rate of a running transfer over a sliding window and cancels its channel when that
 * rate is under the floor. The begin report resets the clock and the samples, each progress report
 * adds its chunk and may run the check, and both are then passed on to the relay base.
 */
#include "update/CLiveRateWatch.h"

#include <utility>

#include "support/Clock.h"

namespace {

constexpr uint32_t kCheckEveryMs = 250;

// b - a on the wrapping clock.
uint32_t Since(uint32_t a, uint32_t b) { return uint32_t(int32_t(b - a)); }

}  // namespace

CLiveRateWatch::CLiveRateWatch(IHttpOutbound* inner, IHttpChannel& channel,
                               std::function<uint64_t()> floor, uint32_t windowMs)
    : CHttpRelay(inner), m_channel(channel), m_floor(std::move(floor)), m_windowMs(windowMs) {}

void CLiveRateWatch::OnDownloadBegin(const std::string& remoteName, int32_t size) {
    m_begin = m_checked = GetClockMs();
    m_bytes = 0;
    m_samples.assign(1, Sample{m_begin, 0});
    CHttpRelay::OnDownloadBegin(remoteName, size);
}

int32_t CLiveRateWatch::OnDownloadProgress(const std::string& remoteName, int32_t chunk,
                                           int32_t received, int32_t size) {
    const uint32_t now = GetClockMs();
    m_bytes += uint64_t(uint32_t(chunk));
    m_samples.push_back({now, m_bytes});
    // Drops samples until the front is the newest one at least a window old, if there is one. With
    // a 1000 ms window and samples at 0, 400, 900 and 1500, the front becomes 400 and the span is
    // 1100 ms.
    while (m_samples.size() > 2 && Since(m_samples[1].ms, now) >= m_windowMs)
        m_samples.pop_front();
    if (!m_fired && m_floor && Since(m_begin, now) >= m_windowMs &&
        Since(m_checked, now) >= kCheckEveryMs) {
        m_checked = now;
        const Sample& from = m_samples.front();
        const uint32_t span = Since(from.ms, now);
        const uint64_t rate = span > 0 ? (m_bytes - from.bytes) * 1000 / span : 0;
        const uint64_t floor = m_floor();
        if (span >= m_windowMs && floor > 0 && rate < floor) {
            m_fired = true;
            m_rate = rate;
            m_channel.Cancel();
        }
    }
    return CHttpRelay::OnDownloadProgress(remoteName, chunk, received, size);
}

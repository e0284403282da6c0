#include "support/CPSpeedometer.h"

#include "support/Clock.h"

CPSpeedometer::CPSpeedometer() { Reset(0); }

void CPSpeedometer::Reset(int32_t total) {
    const uint32_t now = GetClockMs();
    m_start = now;
    m_last = now;
    m_bytes = 0;
    m_total = total;
}

void CPSpeedometer::Add(int32_t count) {
    m_last = GetClockMs();
    m_bytes = int32_t(uint32_t(m_bytes) + uint32_t(count));
}

uint32_t CPSpeedometer::GetElapsed() const { return GetClockMs() - m_start; }

int32_t CPSpeedometer::BytesPerMs() const {
    const int32_t d = int32_t(m_last - m_start);
    if (d == 0) return 0;
    if (d == -1 && m_bytes == INT32_MIN) return 0;  // the one overflowing division
    return m_bytes / d;
}

int32_t CPSpeedometer::GetSpeed() const { return int32_t(uint32_t(BytesPerMs()) * 1000u); }

int32_t CPSpeedometer::GetRemainingSeconds() const {
    const int32_t perMs = BytesPerMs();
    if (perMs == 0) return 0;
    const int64_t remainingMs = (int64_t(m_total) - int64_t(m_bytes)) / perMs;
    return int32_t((remainingMs + 999) / 1000);
}

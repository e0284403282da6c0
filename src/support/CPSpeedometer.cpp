/*
 * Derives speed and remaining time from running byte counts and two clock readings. Reset starts
 * the measure, Add moves its end to now, and both results rest on BytesPerMs, in whole bytes per
 * millisecond.
 */
#include "support/CPSpeedometer.h"

#include "support/Clock.h"

CPSpeedometer::CPSpeedometer() { Reset(0); }

void CPSpeedometer::Reset(int64_t total) {
    const uint32_t now = GetClockMs();
    m_start = now;
    m_last = now;
    m_bytes = 0;
    m_kept = 0;
    m_total = total;
}

void CPSpeedometer::Add(int64_t count) {
    m_last = GetClockMs();
    m_bytes = int64_t(uint64_t(m_bytes) + uint64_t(count));
}

void CPSpeedometer::AddKept(int64_t count) {
    // m_last stays put, so kept bytes do not stretch the measured span.
    m_bytes = int64_t(uint64_t(m_bytes) + uint64_t(count));
    m_kept = int64_t(uint64_t(m_kept) + uint64_t(count));
}

uint32_t CPSpeedometer::GetElapsed() const { return GetClockMs() - m_start; }

int64_t CPSpeedometer::BytesPerMs() const {
    // The clock wraps; the span from Reset to the last Add is taken as signed.
    const int64_t d = int32_t(m_last - m_start);
    if (d == 0) return 0;
    // The division truncates: 2999 bytes in 2 ms give 1499, hence a speed of 1499000.
    return (m_bytes - m_kept) / d;
}

int64_t CPSpeedometer::GetSpeed() const { return BytesPerMs() * 1000; }

int64_t CPSpeedometer::GetRemainingSeconds() const {
    const int64_t perMs = BytesPerMs();
    if (perMs == 0) return 0;
    const int64_t remainingMs = (m_total - m_bytes) / perMs;
    return (remainingMs + 999) / 1000;
}

/*
 * Turns a FILETIME into mktime seconds by shifting it to local time and reusing one cached base
 * per local hour, with the full conversion as fallback.
 */
#include "update/CLocalSeconds.h"

CLocalSeconds::CLocalSeconds()
    : m_offsetTicks(platform::GetLocalUtcOffsetSeconds() * int64_t(kTicksPerSecond)) {}

bool CLocalSeconds::Convert(const platform::FILETIME& ft, int64_t& seconds) {
    const uint64_t v = ft.Value();
    // Rejects a shift below zero or past 64 bits before the sum can wrap.
    if (m_offsetTicks < 0 && v < uint64_t(-m_offsetTicks)) return false;
    if (m_offsetTicks > 0 && v > UINT64_MAX - uint64_t(m_offsetTicks)) return false;
    const uint64_t local = v + uint64_t(m_offsetTicks);
    if (local >= 0x8000000000000000ULL) return false;
    const int64_t total = int64_t(local / kTicksPerSecond);
    const int64_t hour = total / 3600;
    Slot& slot = m_slots[size_t(hour) % kSlots];
    if (!slot.used || slot.hour != hour) {
        slot.used = true;
        slot.hour = hour;
        int64_t first = 0, last = 0;
        // An hour that fails this test, such as one in which the clock changes, is cached as not
        // linear, so each second in it goes through Exact; otherwise second 5 of the hour is
        // simply base + 5.
        slot.linear =
            Exact(hour * 3600, first) && Exact(hour * 3600 + 3599, last) && last - first == 3599;
        slot.base = first;
    }
    if (slot.linear) {
        seconds = slot.base + total % 3600;
        return true;
    }
    return Exact(total, seconds);
}

bool CLocalSeconds::Exact(int64_t localSeconds, int64_t& seconds) {
    platform::SYSTEMTIME st;
    if (!platform::FileTimeToSystemTime(
            platform::FILETIME::From(uint64_t(localSeconds) * kTicksPerSecond), st))
        return false;
    st.wMilliseconds = 0;
    seconds = platform::MkTimeLocal(st);
    return seconds != -1;
}

// FILETIMEs as whole local seconds, the way the item check compares them: to local file time
// with the offset in force now, to calendar fields without milliseconds, then mktime with the
// daylight flag left to the library. One object serves one check: the offset is read once,
// and mktime's result is kept per local hour, used only for hours whose first and last
// second lie 3599 s apart (no change of offset inside), so results equal mktime's.
//
// Ownership: plain value. Threads: the one running the check. Errors: false when a time
// cannot be represented; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/FileTime.h"

class CLocalSeconds {
public:
    CLocalSeconds();

    bool Convert(const platform::FILETIME& ft, int64_t& seconds);

private:
    static constexpr uint64_t kTicksPerSecond = 10000000ULL;
    static constexpr size_t kSlots = 64;
    struct Slot {
        bool used = false;
        bool linear = false;
        int64_t hour = 0;
        int64_t base = 0;
    };

    // Whole local seconds since 1601 through the calendar fields and mktime.
    static bool Exact(int64_t localSeconds, int64_t& seconds);

    int64_t m_offsetTicks;
    Slot m_slots[kSlots];
};

// What a client's normal check takes as "unchanged": a file of the record's size whose time,
// in whole seconds, lies less than 60 s from the record's. The installed copy carries its
// archive entry's time, which keeps even seconds only (the zip's two-second clock), so a
// record dated at an odd second is compared with both its own second and the one before.
// Pure functions; any thread.
#pragma once

#include <cstdint>

namespace client_time_rule {

constexpr int64_t kWindowSeconds = 60;

// The time an installed copy of a record dated `seconds` carries.
constexpr int64_t InstalledSeconds(int64_t seconds) { return seconds - (seconds & 1); }

// Whether a client holding the file of an earlier record (its seconds and size) keeps it
// when a record of (seconds, size) is published.
constexpr bool LooksUnchanged(int64_t earlier_seconds, uint32_t earlier_size, int64_t seconds,
                              uint32_t size) {
    if (earlier_size != size) return false;
    for (int64_t installed : {earlier_seconds, InstalledSeconds(earlier_seconds)}) {
        const int64_t d = seconds - installed;
        if (d > -kWindowSeconds && d < kWindowSeconds) return true;
    }
    return false;
}

// The earliest time after an earlier record's that every client holding that record's file
// sees as changed, at an even second so the archive entry and the installed copy keep it.
constexpr int64_t DistinctSeconds(int64_t earlier_seconds) {
    const int64_t t = earlier_seconds + kWindowSeconds;
    return t + (t & 1);
}

}  // namespace client_time_rule

/*
 * Converts file times to and from calendar fields, DOS stamps and local time, and reads or sets a
 * file's times through Linux calls. Calendar work passes through a day count relative to 1970,
 * which a pair of inverse helpers maps to year, month and day. The DOS conversions go through
 * SYSTEMTIME, so they share its range checks. Local shifts take the C library's present offset,
 * fetched anew on each call, and no state is kept here between calls.
 */
#include "platform/FileTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace platform {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is first lowered by 399 to get the floor.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306; doe is 135080, and 4 * 146097 +
    // 135080 - 719468 gives 0.
    return era * 146097 + int64_t(doe) - 719468;
}

// Inverse of DaysFromCivil, working back through the same 400-year eras of 146097 days and
// March-based years.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Taking out the leap days first keeps a leap day in its own year: doe 1460 gives 1459 / 365 =
    // 3, not 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table unchecked; SystemTimeToFileTime tests the month
// before calling.
unsigned DaysInMonth(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Seconds since 1601-01-01 of a day count since 1970.
constexpr int64_t kEpochSeconds1601 = int64_t(kFileTimeUnixEpoch / kTicksPerSecond);

bool LocalTm(time_t t, struct tm& out) { return localtime_r(&t, &out) != nullptr; }

// Refuses a shift that would pass either end of the unsigned count, and then leaves out untouched.
bool AddSeconds(const FILETIME& in, int64_t seconds, FILETIME& out) {
    const int64_t delta = seconds * int64_t(kTicksPerSecond);
    const uint64_t v = in.Value();
    if (delta < 0 && v < uint64_t(-delta)) return false;
    if (delta > 0 && v > UINT64_MAX - uint64_t(delta)) return false;
    // A negative delta wraps when cast, and the modular sum then subtracts it.
    out = FILETIME::From(v + uint64_t(delta));
    return true;
}

}  // namespace

int64_t GetLocalUtcOffsetSeconds() {
    // localtime_r need not reread TZ by itself, so tzset comes first.
    tzset();
    struct tm tm {};
    if (!LocalTm(time(nullptr), tm)) return 0;
    return tm.tm_gmtoff;
}

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& tzi) {
    tzset();
    tzi = TIME_ZONE_INFORMATION{};
    const time_t now = time(nullptr);
    struct tm tm {};
    if (!LocalTm(now, tm)) return TIME_ZONE_ID_INVALID;
    // Probe the year around now for the other kind of time, to learn the standard offset
    // while daylight time is in force, or the daylight offset while it is not.
    long standardOffset = tm.tm_gmtoff;
    long daylightOffset = 0;
    bool haveDaylight = tm.tm_isdst > 0;
    if (haveDaylight) daylightOffset = tm.tm_gmtoff;
    bool haveStandard = !haveDaylight;
    // Weekly probes reach about half a year each way and stop once both kinds of time are known.
    for (int week = -26; week <= 26 && !(haveDaylight && haveStandard); ++week) {
        struct tm probe {};
        if (!LocalTm(now + time_t(week) * 7 * kSecondsPerDay, probe)) continue;
        if (probe.tm_isdst > 0 && !haveDaylight) {
            haveDaylight = true;
            daylightOffset = probe.tm_gmtoff;
        } else if (probe.tm_isdst == 0 && !haveStandard) {
            haveStandard = true;
            standardOffset = probe.tm_gmtoff;
        }
    }
    // The sign flips because Bias is added to local time to get UTC: an offset of 32400 gives
    // -540.
    tzi.Bias = int32_t(-standardOffset / 60);
    if (!haveDaylight) return TIME_ZONE_ID_UNKNOWN;
    // With standard 3600 and daylight 7200 this is -60.
    tzi.DaylightBias = int32_t(-(daylightOffset - standardOffset) / 60);
    return tm.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local) {
    return AddSeconds(utc, GetLocalUtcOffsetSeconds(), local);
}

bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc) {
    return AddSeconds(local, -GetLocalUtcOffsetSeconds(), utc);
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st) {
    const uint64_t v = ft.Value();
    if (v >= 0x8000000000000000ULL) return false;
    const int64_t totalSeconds = int64_t(v / kTicksPerSecond);
    const int64_t days1601 = totalSeconds / kSecondsPerDay;
    const int64_t secOfDay = totalSeconds % kSecondsPerDay;
    // The two epochs lie a whole number of days apart, 134774, so the time of day needs no
    // adjustment.
    const int64_t days1970 = days1601 - kEpochSeconds1601 / kSecondsPerDay;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days1970, y, m, d);
    if (y > 30827) return false;
    st.wYear = uint16_t(y);
    st.wMonth = uint16_t(m);
    st.wDay = uint16_t(d);
    // 1601-01-01 was a Monday.
    st.wDayOfWeek = uint16_t((days1601 + 1) % 7);
    st.wHour = uint16_t(secOfDay / 3600);
    st.wMinute = uint16_t(secOfDay / 60 % 60);
    st.wSecond = uint16_t(secOfDay % 60);
    st.wMilliseconds = uint16_t(v / 10000 % 1000);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft) {
    // The month is tested before DaysInMonth uses it. The given weekday is not looked at, and a
    // leap second (60) is refused.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    const int64_t seconds = days * kSecondsPerDay + int64_t{st.wHour} * 3600 +
                            int64_t{st.wMinute} * 60 + st.wSecond + kEpochSeconds1601;
    ft = FILETIME::From(uint64_t(seconds) * kTicksPerSecond + uint64_t(st.wMilliseconds) * 10000);
    return true;
}

// Date 0x5821 unpacks to year 44, month 1, day 1: 2024-01-01. A zero date has month 0 and is
// refused.
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FILETIME& ft) {
    SYSTEMTIME st;
    st.wYear = uint16_t(1980 + (dosDate >> 9));
    st.wMonth = uint16_t((dosDate >> 5) & 0x0F);
    st.wDay = uint16_t(dosDate & 0x1F);
    st.wHour = uint16_t(dosTime >> 11);
    st.wMinute = uint16_t((dosTime >> 5) & 0x3F);
    // Five bits can hold 30 and 31, which become 60 and 62 and fail the range check.
    st.wSecond = uint16_t((dosTime & 0x1F) * 2);
    return SystemTimeToFileTime(st, ft);
}

bool FileTimeToDosDateTime(const FILETIME& ft, uint16_t& dosDate, uint16_t& dosTime) {
    SYSTEMTIME st;
    // The year has seven bits, so 1980 + 127 = 2107 is the last that fits.
    if (!FileTimeToSystemTime(ft, st) || st.wYear < 1980 || st.wYear > 2107) return false;
    dosDate = uint16_t(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    dosTime = uint16_t((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    return true;
}

FILETIME GetSystemTimeAsFileTime() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

bool GetFileTimeByName(const std::string& path, FILETIME* creation, FILETIME* lastAccess,
                       FILETIME* lastWrite) {
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    if (creation) {
        // The mask tells which fields were filled in; not every file system reports a birth time.
        if (sx.stx_mask & STATX_BTIME)
            *creation = FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
        else
            *creation = FileTimeFromUnix(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    }
    if (lastAccess) *lastAccess = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    if (lastWrite) *lastWrite = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return true;
}

namespace {
struct timespec ToTimespec(const FILETIME* ft) {
    struct timespec ts {};
    if (!ft) {
        // UTIME_OMIT makes the kernel leave this time as it is, whatever tv_sec holds.
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    int64_t s, ns;
    FileTimeToUnix(*ft, s, ns);
    ts.tv_sec = time_t(s);
    // FileTimeToUnix never gives a negative remainder, so times before 1970 also meet the 0 to
    // 999999999 range the call demands.
    ts.tv_nsec = long(ns);
    return ts;
}
}  // namespace

bool SetFileTimeByName(const std::string& path, const FILETIME* /*creation*/,
                       const FILETIME* lastAccess, const FILETIME* lastWrite) {
    // The call fixes the order: access time first, then modification time.
    const struct timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Shared with FileSystem_linux.cpp.
bool PlatformSetFdTimes(int fd, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    const struct timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
    return futimens(fd, times) == 0;
}

}  // namespace platform

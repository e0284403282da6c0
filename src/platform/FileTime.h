// File times, calendar fields and the local time zone.
// FILETIME counts 100 ns since 1601-01-01 UTC. "Local" file times are the same count shifted
// by the offset from UTC that is in force now (not the one at that date), as the desktop
// platform does. The zone is the C library's (TZ honoured); it is read on every call, so a
// changed TZ is seen after tzset(). On Windows the system's zone and its own conversions
// are used (FileTime_win.cpp). All functions are thread-safe and never throw.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace platform {

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;      // 1-12
    uint16_t wDayOfWeek = 0;  // 0 Sunday
    uint16_t wDay = 0;        // 1-31
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
    bool operator==(const SYSTEMTIME&) const = default;
};

// Bias values are minutes, UTC = local + bias (UTC+9 has Bias -540).
struct TIME_ZONE_INFORMATION {
    int32_t Bias = 0;          // of standard time
    int32_t StandardBias = 0;  // always 0 here
    int32_t DaylightBias = 0;  // added to Bias while daylight time is in force (usually -60)
};

inline constexpr uint32_t TIME_ZONE_ID_UNKNOWN = 0;  // the zone has no daylight time
inline constexpr uint32_t TIME_ZONE_ID_STANDARD = 1;
inline constexpr uint32_t TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr uint32_t TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// 100 ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// The zone now: fills tzi and returns whether daylight time is in force.
uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& tzi);
// Current offset of local time from UTC in seconds (UTC+9: +32400).
int64_t GetLocalUtcOffsetSeconds();

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local);
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc);
// Calendar fields of a file time (no zone applied); false beyond year 30827.
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st);
// False for fields out of range (month 1-12, day valid for the month, hour < 24, ...).
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft);
// DOS date (high word of a zip time: year-1980 << 9 | month << 5 | day) and time
// (hour << 11 | minute << 5 | second / 2) as a file time without zone. False when the
// fields are out of range.
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FILETIME& ft);
// The reverse (seconds rounded down to even); false before 1980 or after 2107.
bool FileTimeToDosDateTime(const FILETIME& ft, uint16_t& dosDate, uint16_t& dosTime);
// mktime of the fields as local time with the daylight flag left to the library (-1);
// milliseconds ignored. -1 when the library cannot represent them.
int64_t MkTimeLocal(const SYSTEMTIME& st);

FILETIME GetSystemTimeAsFileTime();
// Unix seconds + nanoseconds <-> FILETIME. FileTimeToUnix cannot fail for any FILETIME.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
void FileTimeToUnix(const FILETIME& ft, int64_t& seconds, int64_t& nanoseconds);

// Times of a file by name (stat; creation is the birth time when the file system keeps one,
// else the change time). Any pointer may be null. False when the file cannot be stat'ed.
bool GetFileTimeByName(const std::string& path, FILETIME* creation, FILETIME* lastAccess,
                       FILETIME* lastWrite);
// Sets access and write times (utimensat; the creation time cannot be set on Linux and is
// ignored there; Windows sets it). A null pointer leaves that time. False on failure.
bool SetFileTimeByName(const std::string& path, const FILETIME* creation,
                       const FILETIME* lastAccess, const FILETIME* lastWrite);

}  // namespace platform

// The parts of FileTime.h that are the same on every system.
#include "platform/FileTime.h"

#include <ctime>

namespace platform {

namespace {
constexpr uint64_t kTicksPerSecond = 10000000ULL;
}  // namespace

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    const int64_t ticks = seconds * int64_t(kTicksPerSecond) + nanoseconds / 100;
    const int64_t v = ticks + int64_t(kFileTimeUnixEpoch);
    return FILETIME::From(v < 0 ? 0 : uint64_t(v));
}

void FileTimeToUnix(const FILETIME& ft, int64_t& seconds, int64_t& nanoseconds) {
    const int64_t rel = int64_t(ft.Value() - kFileTimeUnixEpoch);
    // Floor division so times before 1970 keep a non-negative nanosecond part.
    int64_t s = rel / int64_t(kTicksPerSecond);
    int64_t r = rel % int64_t(kTicksPerSecond);
    if (r < 0) {
        r += int64_t(kTicksPerSecond);
        --s;
    }
    seconds = s;
    nanoseconds = r * 100;
}

int64_t MkTimeLocal(const SYSTEMTIME& st) {
    struct tm tm {};
    tm.tm_year = int(st.wYear) - 1900;
    tm.tm_mon = int(st.wMonth) - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm));
}

}  // namespace platform

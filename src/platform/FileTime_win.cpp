// FileTime.h over Win32: the system's own conversions, time zone and file times. The local
// shift is the bias in force now, which is what FileTimeToLocalFileTime applies.
#include "platform/FileTime.h"

#include "platform/WinText_win.h"

namespace platform {

namespace {

::SYSTEMTIME ToSystem(const SYSTEMTIME& st) {
    ::SYSTEMTIME s{};
    // ToSystem and FromSystem pair two separate types that share a name: unqualified SYSTEMTIME is
    // this namespace's struct, the one with leading :: is the system's. A field added to one
    // function has to be added to the other.
    s.wYear = st.wYear;
    s.wMonth = st.wMonth;
    s.wDayOfWeek = st.wDayOfWeek;
    s.wDay = st.wDay;
    s.wHour = st.wHour;
    s.wMinute = st.wMinute;
    s.wSecond = st.wSecond;
    s.wMilliseconds = st.wMilliseconds;
    return s;
}

SYSTEMTIME FromSystem(const ::SYSTEMTIME& s) {
    SYSTEMTIME st;
    st.wYear = s.wYear;
    st.wMonth = s.wMonth;
    st.wDayOfWeek = s.wDayOfWeek;
    st.wDay = s.wDay;
    st.wHour = s.wHour;
    st.wMinute = s.wMinute;
    st.wSecond = s.wSecond;
    st.wMilliseconds = s.wMilliseconds;
    return st;
}

}  // namespace

// A failed query leaves tzi all zeros, because it is reset before the system is asked. The
// returned id tells which half of the year is in force and is needed to choose between the two
// extra biases.
uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& tzi) {
    tzi = TIME_ZONE_INFORMATION{};
    ::TIME_ZONE_INFORMATION system{};
    // The leading :: reaches the system's function; the bare name would find this wrapper.
    const DWORD id = ::GetTimeZoneInformation(&system);
    if (id == TIME_ZONE_ID_INVALID) return id;
    tzi.Bias = system.Bias;
    tzi.StandardBias = system.StandardBias;
    // TIME_ZONE_ID_UNKNOWN means the zone doesn't switch to daylight time, so its daylight bias is
    // reported as 0.
    tzi.DaylightBias = id == TIME_ZONE_ID_UNKNOWN ? 0 : system.DaylightBias;
    return id;
}

int64_t GetLocalUtcOffsetSeconds() {
    TIME_ZONE_INFORMATION tzi;
    const uint32_t id = GetTimeZoneInformation(tzi);
    if (id == TIME_ZONE_ID_INVALID) return 0;
    // Biases are minutes to add to local time to get UTC, hence the sign change below. With Bias
    // -60 and DaylightBias -60 in summer the sum is -120 and the result 7200, two hours ahead of
    // UTC. A failed query gives 0 above, which reads the same as UTC.
    const int32_t bias =
        tzi.Bias + (id == TIME_ZONE_ID_DAYLIGHT ? tzi.DaylightBias : tzi.StandardBias);
    return -int64_t(bias) * 60;
}

namespace {
// One of the system's FILETIME-to-FILETIME conversions over our type.
bool ConvertFileTime(BOOL(WINAPI* convert)(const ::FILETIME*, ::FILETIME*), const FILETIME& in,
                     FILETIME& out) {
    const ::FILETIME from = win::ToSystem(in);
    ::FILETIME to{};
    // On failure out keeps what the caller had in it; the other conversions below also assign
    // their results only after success.
    if (!convert(&from, &to)) return false;
    out = win::FromSystem(to);
    return true;
}
}  // namespace

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local) {
    return ConvertFileTime(::FileTimeToLocalFileTime, utc, local);
}

bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc) {
    return ConvertFileTime(::LocalFileTimeToFileTime, local, utc);
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st) {
    const ::FILETIME in = win::ToSystem(ft);
    ::SYSTEMTIME out{};
    if (!::FileTimeToSystemTime(&in, &out)) return false;
    st = FromSystem(out);
    return true;
}

// The system checks the fields, so month 13 makes this fail. It ignores wDayOfWeek, which
// therefore needn't agree with the date.
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft) {
    const ::SYSTEMTIME in = ToSystem(st);
    ::FILETIME out{};
    if (!::SystemTimeToFileTime(&in, &out)) return false;
    ft = win::FromSystem(out);
    return true;
}

// The packed date holds the day in the low 5 bits, the month in the next 4 and the years since
// 1980 above: 0x5821 is day 1, month 1, year 44, so 1 January 2024. No time zone shift is made
// here.
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FILETIME& ft) {
    ::FILETIME out{};
    if (!::DosDateTimeToFileTime(dosDate, dosTime, &out)) return false;
    ft = win::FromSystem(out);
    return true;
}

// DOS dates start at 1980 and their times step by two seconds, so earlier times fail and odd
// seconds aren't kept.
bool FileTimeToDosDateTime(const FILETIME& ft, uint16_t& dosDate, uint16_t& dosTime) {
    const ::FILETIME in = win::ToSystem(ft);
    WORD date = 0, time = 0;
    if (!::FileTimeToDosDateTime(&in, &date, &time)) return false;
    dosDate = date;
    dosTime = time;
    return true;
}

FILETIME GetSystemTimeAsFileTime() {
    ::FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return win::FromSystem(now);
}

bool GetFileTimeByName(const std::string& path, FILETIME* creation, FILETIME* lastAccess,
                       FILETIME* lastWrite) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(win::Widen(path).c_str(), GetFileExInfoStandard, &data))
        return false;
    // A null pointer means the caller doesn't want that time.
    if (creation) *creation = win::FromSystem(data.ftCreationTime);
    if (lastAccess) *lastAccess = win::FromSystem(data.ftLastAccessTime);
    if (lastWrite) *lastWrite = win::FromSystem(data.ftLastWriteTime);
    return true;
}

bool SetFileTimeByName(const std::string& path, const FILETIME* creation,
                       const FILETIME* lastAccess, const FILETIME* lastWrite) {
    // Asks only for the right to change attributes and shares everything, so the open gets along
    // with other users of the file. FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be opened
    // too.
    HANDLE h = ::CreateFileW(win::Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::FILETIME c{}, a{}, w{};
    if (creation) c = win::ToSystem(*creation);
    if (lastAccess) a = win::ToSystem(*lastAccess);
    if (lastWrite) w = win::ToSystem(*lastWrite);
    // A null pointer tells SetFileTime to leave that time as it is.
    const bool ok = ::SetFileTime(h, creation ? &c : nullptr, lastAccess ? &a : nullptr,
                                  lastWrite ? &w : nullptr) != FALSE;
    ::CloseHandle(h);
    return ok;
}

}  // namespace platform

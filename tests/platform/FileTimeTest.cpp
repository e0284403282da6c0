/*
 * Checks the conversions between FILETIME, calendar fields, DOS stamps, Unix time and local time,
 * mostly by going one way and back. A FILETIME counts steps of 100 ns from 1601, so one second is
 * 10000000. Ft builds expected values through SystemTimeToFileTime, which CalendarFieldsRoundTrip
 * pins to the Unix epoch. Tests that depend on a zone set TZ through ScopedEnv before the first
 * conversion and are left out on Windows.
 */
#include "platform/FileTime.h"

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "TestUtil.h"
#ifndef _WIN32
#include "ZipFixture.h"
#endif

namespace {

platform::FILETIME Ft(int y, int mo, int d, int h, int mi, int s) {
    platform::SYSTEMTIME st;
    st.wYear = uint16_t(y);
    st.wMonth = uint16_t(mo);
    st.wDay = uint16_t(d);
    st.wHour = uint16_t(h);
    st.wMinute = uint16_t(mi);
    st.wSecond = uint16_t(s);
    platform::FILETIME ft;
    // EXPECT is used because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(platform::SystemTimeToFileTime(st, ft));
    return ft;
}

// The zone follows TZ on Linux; Windows has its own zone settings (PlatformWinTest.cpp checks
// that the conversions agree with them).
#ifndef _WIN32
struct ZoneCase {
    const char* tz;
    // Minutes to add to local time to get UTC, so its sign is opposite to offset: -540 goes with
    // 32400 seconds.
    int32_t bias;
    uint32_t id;
    int64_t offset;  // seconds, now
};

// Zones without daylight time, so the expectations do not depend on the date of the run.
class Zone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(Zone, BiasAndConversionsFollowTZ) {
    const ZoneCase& c = GetParam();
    testutil::ScopedEnv tz("TZ", c.tz);
    platform::TIME_ZONE_INFORMATION tzi;
    EXPECT_EQ(platform::GetTimeZoneInformation(tzi), c.id);
    EXPECT_EQ(tzi.Bias, c.bias);
    EXPECT_EQ(tzi.DaylightBias, 0);
    EXPECT_EQ(platform::GetLocalUtcOffsetSeconds(), c.offset);

    // A zip stamp of 2010-05-03 12:00:00 read as local time.
    platform::FILETIME local, utc, back;
    // DosDate packs the date into the high 16 bits and the time into the low 16, so the shift
    // gives one and the cast gives the other.
    ASSERT_TRUE(
        platform::DosDateTimeToFileTime(uint16_t(testutil::DosDate(2010, 5, 3, 12, 0, 0) >> 16),
                                        uint16_t(testutil::DosDate(2010, 5, 3, 12, 0, 0)), local));
    EXPECT_EQ(local, Ft(2010, 5, 3, 12, 0, 0));
    ASSERT_TRUE(platform::LocalFileTimeToFileTime(local, utc));
    // Cast to signed first, as west of UTC the difference is negative. Seoul gives 32400 *
    // 10000000.
    EXPECT_EQ(int64_t(local.Value()) - int64_t(utc.Value()), c.offset * 10000000);
    ASSERT_TRUE(platform::FileTimeToLocalFileTime(utc, back));
    EXPECT_EQ(back, local);

    // mktime of the local calendar fields gives back the UTC instant.
    platform::SYSTEMTIME st;
    // The fields come from local, not utc, as MkTimeLocal applies the zone itself. In Seoul 12:00
    // becomes 1272855600, which is 03:00 UTC.
    ASSERT_TRUE(platform::FileTimeToSystemTime(local, st));
    int64_t s, ns;
    platform::FileTimeToUnix(utc, s, ns);
    EXPECT_EQ(platform::MkTimeLocal(st), s);
}

// The last zone is a POSIX rule, where hours west are positive: 3:30 is 210 minutes of bias and
// -12600 seconds of offset. It covers a negative offset that is not a whole hour. Tests are named
// by index because gtest names can't hold the signs in these strings.
INSTANTIATE_TEST_SUITE_P(
    Zones, Zone,
    ::testing::Values(ZoneCase{"Asia/Seoul", -540, platform::TIME_ZONE_ID_UNKNOWN, 32400},
                      ZoneCase{"UTC", 0, platform::TIME_ZONE_ID_UNKNOWN, 0},
                      ZoneCase{"<-0330>3:30", 210, platform::TIME_ZONE_ID_UNKNOWN, -12600}),
    [](const auto& param) { return "zone" + std::to_string(param.index); });

TEST(FileTime, DaylightZoneReportsItsState) {
    testutil::ScopedEnv tz("TZ", "Europe/Berlin");
    platform::TIME_ZONE_INFORMATION tzi;
    const uint32_t id = platform::GetTimeZoneInformation(tzi);
    EXPECT_EQ(tzi.Bias, -60);
    EXPECT_EQ(tzi.DaylightBias, -60);
    ASSERT_TRUE(id == platform::TIME_ZONE_ID_STANDARD || id == platform::TIME_ZONE_ID_DAYLIGHT);
    // The answer depends on the day of the run, so it is checked against the reported state: 60
    // minutes in winter, 60 + 60 in summer.
    EXPECT_EQ(platform::GetLocalUtcOffsetSeconds(),
              id == platform::TIME_ZONE_ID_DAYLIGHT ? 7200 : 3600);
}

#endif  // _WIN32

TEST(FileTime, CalendarFieldsRoundTrip) {
    struct Case {
        // The third field is the weekday, Sunday being 0. The conversion back fills it in and the
        // comparison includes it, so each row needs the true one: 1 January 1970 was a Thursday,
        // 4.
        platform::SYSTEMTIME st;
        // With 0 here only the round trip is checked.
        uint64_t value;
    };
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, platform::kFileTimeUnixEpoch},
        {{2000, 2, 2, 29, 23, 59, 59, 999}, 0},
        {{2010, 5, 1, 3, 12, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        platform::FILETIME ft;
        ASSERT_TRUE(platform::SystemTimeToFileTime(c.st, ft)) << c.st.wYear;
        if (c.value) {
            EXPECT_EQ(ft.Value(), c.value);
        }
        platform::SYSTEMTIME back;
        ASSERT_TRUE(platform::FileTimeToSystemTime(ft, back));
        EXPECT_EQ(back, c.st) << c.st.wYear;
    }
    // 30 February must be refused, not carried over into March.
    platform::SYSTEMTIME bad{2010, 2, 0, 30, 0, 0, 0, 0};
    platform::FILETIME ft;
    EXPECT_FALSE(platform::SystemTimeToFileTime(bad, ft));
    // The top bit is set, which is beyond the range Windows accepts for this conversion. bad is
    // only the place for the output here.
    EXPECT_FALSE(
        platform::FileTimeToSystemTime(platform::FILETIME::From(0xFFFFFFFFFFFFFFFFull), bad));
}

TEST(FileTime, DosDateTime) {
    struct Case {
        uint16_t date, time;
        bool ok;
        platform::SYSTEMTIME st;
    };
    // The date holds years since 1980, month and day; the time holds hour, minute and half the
    // seconds. So 30, 5, 3 is 3 May 2010 and 28 stands for 56 seconds. Hour 24 fits in its five
    // bits but is no valid hour.
    const Case cases[] = {
        {uint16_t((30 << 9) | (5 << 5) | 3),
         uint16_t((12 << 11) | (34 << 5) | 28),
         true,
         {2010, 5, 1, 3, 12, 34, 56, 0}},
        {uint16_t((0 << 9) | (1 << 5) | 1), 0, true, {1980, 1, 2, 1, 0, 0, 0, 0}},
        {0, 0, false, {}},                                    // month 0
        {uint16_t((30 << 9) | (2 << 5) | 30), 0, false, {}},  // 30 February
        {uint16_t((30 << 9) | (1 << 5) | 1), uint16_t(24 << 11), false, {}},
    };
    for (const Case& c : cases) {
        platform::FILETIME ft;
        ASSERT_EQ(platform::DosDateTimeToFileTime(c.date, c.time, ft), c.ok) << c.date;
        if (!c.ok) continue;
        platform::SYSTEMTIME st;
        ASSERT_TRUE(platform::FileTimeToSystemTime(ft, st));
        EXPECT_EQ(st, c.st);
        uint16_t d, t;
        // Comes back exactly only because the seconds are even; the format can't hold odd ones.
        ASSERT_TRUE(platform::FileTimeToDosDateTime(ft, d, t));
        EXPECT_EQ(d, c.date);
        EXPECT_EQ(t, c.time);
    }
}

#ifndef _WIN32
TEST(FileTime, MkTimeUsesLocalRules) {
    platform::SYSTEMTIME st{1969, 12, 0, 31, 23, 59, 59, 0};
    testutil::ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(platform::MkTimeLocal(st), -1);  // also the real value of that second
    platform::SYSTEMTIME ok{2010, 5, 1, 3, 12, 0, 0, 0};
    // 14732 days and 12 hours after the epoch: 14732 * 86400 + 43200.
    EXPECT_EQ(platform::MkTimeLocal(ok), 1272888000);
}

#endif  // _WIN32

TEST(FileTime, FileTimesByNameRoundTrip) {
    CTempDir dir;
    const std::string path = dir / "f.bin";
    testutil::WriteFile(path, "x");
    // The added 1234567 steps are 0.1234567 s, so a time rounded to seconds, milliseconds or
    // microseconds on the way would not compare equal.
    const platform::FILETIME t =
        platform::FILETIME::From(Ft(2010, 5, 3, 3, 0, 0).Value() + 1234567);
    ASSERT_TRUE(platform::SetFileTimeByName(path, &t, &t, &t));
    platform::FILETIME c, a, w;
    ASSERT_TRUE(platform::GetFileTimeByName(path, &c, &a, &w));
    EXPECT_EQ(w, t);
    EXPECT_EQ(a, t);
    EXPECT_FALSE(platform::GetFileTimeByName(dir / "missing", nullptr, nullptr, &w));
    EXPECT_FALSE(platform::SetFileTimeByName(dir / "missing", nullptr, &t, &t));

    int64_t s, ns;
    // Seconds round down and the nanoseconds stay positive. This instant is 49999997 steps before
    // the epoch; cutting towards zero would give -4 and a negative rest.
    platform::FileTimeToUnix(platform::FileTimeFromUnix(-5, 300), s, ns);
    EXPECT_EQ(s, -5);
    EXPECT_EQ(ns, 300);
    // One step before the epoch is second -1 plus 9999999 steps, that is 999999900 ns.
    platform::FileTimeToUnix(platform::FILETIME::From(platform::kFileTimeUnixEpoch - 1), s, ns);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(ns, 999999900);
}

}  // namespace

/*
 * Drives CProgressMeter with a hand-moved clock, so speeds and remaining times come out as exact
 * numbers. A run goes through StartUpdate, ItemBegin and then ItemProgress or ItemKept, and
 * Snapshot returns what a window would show. The snapshot changes only on a refresh, which depends
 * on g_nProgressCalls, a counter that outlives a single meter and is therefore reset before each
 * run that relies on it. The remaining tests cover the text formats, the bar's clamping and the
 * default handling of kept bytes.
 */
#include <gtest/gtest.h>

#include "app/CProgressMeter.h"
#include "http/IHttpOutbound.h"
#include "support/Clock.h"

namespace {

// Milliseconds; time stands still unless a test adds to it.
uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

// The meter is built anew for each test, but the clock source and the report counter are global
// and have to be set here.
class ProgressMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        SetClockSource(&FakeClock);
        g_nProgressCalls = 0;
    }
    // Without this, later tests in the same program would go on reading the halted g_now.
    void TearDown() override { SetClockSource(nullptr); }
    CProgressMeter meter;
};

}  // namespace

// Kilobytes are cut, not rounded: 2047 bytes show as 1KB and 1000 bytes/s as 0KB. Minutes are not
// carried into hours, so 3600 seconds stay 60 minutes.
TEST(ProgressTexts, Formats) {
    const struct {
        std::string got, want;
    } cases[] = {
        {CProgressMeter::FormatRemain(0), "0초"},
        {CProgressMeter::FormatRemain(45), "45초"},
        {CProgressMeter::FormatRemain(59), "59초"},
        {CProgressMeter::FormatRemain(60), "1분 0초"},
        {CProgressMeter::FormatRemain(125), "2분 5초"},
        {CProgressMeter::FormatRemain(3600), "60분 0초"},
        {CProgressMeter::FormatSpeed(1000), "0KB/초"},
        {CProgressMeter::FormatSpeed(2000), "1KB/초"},
        {CProgressMeter::FormatSpeed(int64_t(5) * 1024 * 1024), "5120KB/초"},
        {CProgressMeter::FormatSize(2047, 10240), "1KB/10KB"},
        {CProgressMeter::FormatSize(0, 100), "0KB/0KB"},
        {CProgressMeter::FormatCount(1, 10), "1/10"},
        {CProgressMeter::ToBackslashes("data/맵/a.pak"), "data\\맵\\a.pak"},
        {CProgressMeter::ToBackslashes("plain.txt"), "plain.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(ProgressMeterTest, EveryFourthReportAndTheCompletingOneRefresh) {
    meter.StartUpdate(100000);
    // The last two arguments are the number of items and those still waiting: 10 - 9 gives "1/10".
    ASSERT_TRUE(meter.ItemBegin(0, "dir/a.bin", 50000, 10, 9));
    ProgressDisplay d = meter.Snapshot();
    EXPECT_EQ(d.count, "1/10");
    EXPECT_EQ(d.fileName[0], "dir\\a.bin");
    EXPECT_EQ(d.fileName[1], "-");
    EXPECT_EQ(d.speed[0], "-");

    // The fourth report (32768) refreshes by count; the seventh (50000) does so only because it
    // completes the item.
    const struct {
        int32_t received;
        bool refresh;
    } steps[] = {{8192, false},  {16384, false}, {24576, false}, {32768, true},
                 {40960, false}, {49152, false}, {50000, true}};
    int32_t last = 0;
    for (const auto& s : steps) {
        g_now += 100;
        // The meter takes both the bytes new since the last report and the item's running total,
        // so the two must agree.
        EXPECT_EQ(meter.ItemProgress(0, s.received - last, s.received, 50000), s.refresh)
            << "received " << s.received;
        last = s.received;
        if (s.refresh)
            EXPECT_EQ(meter.Snapshot().worker[0].pos, s.received);
        else
            EXPECT_NE(meter.Snapshot().worker[0].pos, s.received);
    }
    d = meter.Snapshot();
    EXPECT_EQ(d.full.pos, 50000);
    EXPECT_EQ(d.full.upper, 100000);
    EXPECT_EQ(d.size, "48KB/97KB");
    // 50000 bytes in 700 ms: 71 bytes/ms, 71000 bytes/s.
    EXPECT_EQ(d.speed[0], "69KB/초");
    EXPECT_EQ(d.fullSpeed, "69KB/초");
    // 50000 left at 71 bytes/ms: 705 ms, rounded up.
    EXPECT_EQ(d.remain, "1초");
}

// The count of reports is shared by the workers: three from worker 1 and one from worker 0 make
// the fourth, and that refresh also brings worker 1's 900 bytes to the display.
TEST_F(ProgressMeterTest, OneWorkersReportRefreshesBoth) {
    meter.StartUpdate(3000);
    meter.ItemBegin(0, "a", 1000, 2, 1);
    meter.ItemBegin(1, "b", 2000, 2, 0);
    EXPECT_EQ(meter.Snapshot().count, "2/2");
    g_now += 1000;
    EXPECT_FALSE(meter.ItemProgress(1, 300, 300, 2000));
    EXPECT_FALSE(meter.ItemProgress(1, 300, 600, 2000));
    EXPECT_FALSE(meter.ItemProgress(1, 300, 900, 2000));
    EXPECT_TRUE(meter.ItemProgress(0, 100, 100, 1000));
    const ProgressDisplay d = meter.Snapshot();
    EXPECT_EQ(d.worker[0].pos, 100);
    EXPECT_EQ(d.worker[1].pos, 900);
    EXPECT_EQ(d.worker[1].upper, 2000);
    EXPECT_EQ(d.speed[1], "0KB/초");  // 900 bytes/s
    EXPECT_EQ(d.full.pos, 1000);
}

// A size of 0 gives no usable range, so the bar keeps its former upper end (4000 for the item,
// 5000 for the run) and only its position returns to 0.
TEST_F(ProgressMeterTest, EmptyItemAndEmptyRunKeepTheRange) {
    meter.StartUpdate(5000);
    meter.ItemBegin(0, "a", 4000, 1, 0);
    meter.ItemProgress(0, 4000, 4000, 4000);
    meter.ItemBegin(0, "empty", 0, 1, 0);
    ProgressDisplay d = meter.Snapshot();
    EXPECT_EQ(d.worker[0].upper, 4000);
    EXPECT_EQ(d.worker[0].pos, 0);

    meter.StartUpdate(0);
    d = meter.Snapshot();
    EXPECT_EQ(d.full.upper, 5000);
    EXPECT_EQ(d.full.pos, 0);
    // Worker numbers other than 0 and 1 are refused with false.
    EXPECT_FALSE(meter.ItemBegin(2, "bad worker", 10, 1, 0));
    EXPECT_FALSE(meter.ItemProgress(-1, 10, 10, 10));
}

// The empty range 5 to 5 is ignored, which leaves the default upper end of 100. Narrowing the
// range to 50 then pulls the position back from 80 to 50.
TEST(ProgressBarValue, ClampsLikeTheBar) {
    ProgressBarValue v;
    v.SetPos(80);
    v.SetRange(5, 5);
    EXPECT_EQ(v.upper, 100);
    v.SetRange(0, 50);
    EXPECT_EQ(v.pos, 50);
    v.SetPos(-1);
    EXPECT_EQ(v.pos, 0);
}

// A run over 2 GiB and over 4 GiB: sizes, bar, speed and remaining time stay right (the
// 32-bit sums showed "0KB/0KB", a full bar and negative seconds).
TEST_F(ProgressMeterTest, TotalsPastTwoAndFourGiB) {
    constexpr int64_t kGiB = int64_t(1) << 30;
    struct Case {
        int64_t total;
        int items;  // each item's archive takes total / items bytes (under 2 GiB)
        const char* size;
        const char* speed;
        const char* remain;
    };
    // Two items are fetched, one second per item.
    const Case cases[] = {
        {3 * kGiB, 2, "3145728KB/3145728KB", "1572863KB/초", "0초"},
        {6 * kGiB, 4, "3145728KB/6291456KB", "1572863KB/초", "2초"},
        {20 * kGiB, 20, "2097152KB/20971520KB", "1048575KB/초", "18초"},
    };
    for (const Case& c : cases) {
        // Each case starts a new meter, but the counter would carry over from the case before.
        g_nProgressCalls = 0;
        CProgressMeter m;
        m.StartUpdate(c.total);
        // The cast holds because no case has items above 1.5 GiB.
        const int32_t item = int32_t(c.total / c.items);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(m.ItemBegin(0, "big.pak", item, c.items, c.items - 1 - i));
            g_now += 1000;
            EXPECT_TRUE(m.ItemProgress(0, item, item, item));
        }
        const ProgressDisplay d = m.Snapshot();
        EXPECT_EQ(d.full.upper, c.total);
        EXPECT_EQ(d.full.pos, 2 * int64_t(item));
        EXPECT_EQ(d.size, c.size) << c.total;
        EXPECT_EQ(d.fullSpeed, c.speed) << c.total;
        EXPECT_EQ(d.remain, c.remain) << c.total;
        // The skin's 32-bit bar gets the same fraction.
        const ProgressBarValue bar = d.full.Fit32();
        EXPECT_LE(bar.upper, INT32_MAX);
        EXPECT_NEAR(double(bar.pos) / double(bar.upper), double(d.full.pos) / double(c.total),
                    1e-6);
    }
    EXPECT_EQ(CProgressMeter::FormatSize(int64_t(20) * kGiB, int64_t(20) * kGiB),
              "20971520KB/20971520KB");
    // 3 x 2^32 seconds would be 0 if cut to 32 bits.
    EXPECT_EQ(CProgressMeter::FormatRemain(int64_t(3) << 32), "214748364분 48초");
}

// Two continued items on mirrors of 150 KB/s each: their kept bytes move the bars and the
// size, but the speeds and the time left count only what came in this run.
TEST_F(ProgressMeterTest, KeptBytesMoveTheBarsButCountInNoSpeed) {
    constexpr int32_t kItem = 10 * 1024 * 1024;
    constexpr int32_t kKept = 8 * 1024 * 1024;
    constexpr int32_t kRate = 150 * 1024;  // bytes per second per worker
    meter.StartUpdate(int64_t(2) * kItem);
    meter.ItemBegin(0, "a", kItem, 2, 1);
    meter.ItemBegin(1, "b", kItem, 2, 0);
    // These 5 ms count as running time, which makes the span below 2105 ms and not 2100.
    g_now += 5;
    meter.ItemKept(0, kKept, kKept, kItem);
    meter.ItemKept(1, kKept, kKept, kItem);
    int32_t received = kKept;
    // Neither item completes, so the last report must be a fourth one to show. The two kept
    // reports count too: 2 + 2 x 21 = 44. Another number of rounds has to be odd, or the snapshot
    // below lags behind.
    for (int s = 0; s < 21; ++s) {  // 2.1 s in blocks of 100 ms, the last report refreshes
        g_now += 100;
        received += kRate / 10;
        meter.ItemProgress(0, kRate / 10, received, kItem);
        meter.ItemProgress(1, kRate / 10, received, kItem);
    }
    const ProgressDisplay d = meter.Snapshot();
    EXPECT_EQ(d.worker[0].pos, received);
    EXPECT_EQ(d.worker[1].pos, received);
    EXPECT_EQ(d.full.pos, int64_t(2) * received);
    EXPECT_EQ(d.bytes, int64_t(2) * received);
    // 315 KiB a worker in 2105 ms: 153 bytes/ms, 306 both.
    EXPECT_EQ(d.speed[0], "149KB/초");
    EXPECT_EQ(d.speed[1], "149KB/초");
    EXPECT_EQ(d.fullSpeed, "298KB/초");
    // 2 x (2 MiB - 315 KiB) left at 306 bytes/ms: 11,599 ms.
    EXPECT_EQ(d.remain, "12초");
    EXPECT_EQ(d.remainSeconds, 12);
}

// Without a difference made (the interface's own form), kept bytes arrive as a block: an
// observer that only counts blocks still adds up.
TEST(ProgressKept, ADefaultObserverTakesKeptBytesAsABlock) {
    // OnDownloadKept is left without an override on purpose, so that the interface's own body runs
    // and has to pass the 700 bytes on to OnDownloadProgress.
    struct Blocks : IHttpOutbound {
        int64_t bytes = 0;
        void OnDownloadBegin(const std::string&, int32_t) override {}
        int32_t OnDownloadEnd(const std::string&, int32_t, int32_t) override { return 1; }
        int32_t OnDownloadProgress(const std::string&, int32_t chunk, int32_t, int32_t) override {
            bytes += chunk;
            return 1;
        }
    } blocks;
    IHttpOutbound& out = blocks;
    out.OnDownloadKept("a", 700, 700, 1000);
    out.OnDownloadProgress("a", 300, 1000, 1000);
    EXPECT_EQ(blocks.bytes, 1000);
}

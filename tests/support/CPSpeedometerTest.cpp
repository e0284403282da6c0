#include "support/CPSpeedometer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/Clock.h"

namespace {

uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

class Speedometer : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 0xFFFFFF00u;  // close to the wrap, which the arithmetic must survive
        SetClockSource(FakeClock);
    }
    void TearDown() override { SetClockSource(nullptr); }
};

TEST_F(Speedometer, Arithmetic) {
    struct Step {
        uint32_t atMs;
        int32_t add;
    };
    struct Case {
        int32_t total;
        std::vector<Step> steps;
        int32_t speed;
        int32_t remaining;
    };
    const Case cases[] = {
        {1000, {}, 0, 0},                  // right after Reset
        {1000, {{0, 500}}, 0, 0},          // same millisecond
        {5000, {{1000, 2999}}, 2000, 1},   // 2999 / 1000 = 2 bytes/ms, 1000 ms left
        {1000, {{1000, 1999}}, 1000, 0},   // 1999 in 1000 ms: 1000 B/s
        {1000, {{250, 500}}, 2000, 1},     // 250 ms left: 1 s
        {1000, {{1000, 999}}, 0, 0},       // 0 bytes per ms
        {1000, {{1001, 1001}}, 1000, 0},   // 1 byte/ms, -1 ms left: 0
        {1000, {{2998, 2998}}, 1000, 0},   // -1998 ms: 0
        {1000, {{2999, 2999}}, 1000, -1},  // -1999 ms: -1
        {1000, {{3998, 3998}}, 1000, -1},  // -2998 ms: -1
        {1000, {{3999, 3999}}, 1000, -2},  // -2999 ms: -2
        {10000, {{100, 100}, {200, 100}, {400, 200}}, 1000, 10},
    };
    for (const Case& c : cases) {
        g_now = 0xFFFFFF00u;
        CPSpeedometer s;
        s.Reset(c.total);
        for (const Step& st : c.steps) {
            g_now = 0xFFFFFF00u + st.atMs;
            s.Add(st.add);
        }
        g_now += 5000;  // a stalled transfer keeps its last speed
        EXPECT_EQ(s.GetSpeed(), c.speed) << c.total;
        EXPECT_EQ(s.GetRemainingSeconds(), c.remaining) << c.total;
    }
}

TEST_F(Speedometer, ElapsedAndBytes) {
    CPSpeedometer s;
    s.Reset(10);
    g_now += 300;
    s.Add(4);
    s.Add(6);
    g_now += 200;
    EXPECT_EQ(s.GetElapsed(), 500u);
    EXPECT_EQ(s.GetBytes(), 10);
    EXPECT_EQ(s.GetTotal(), 10);
    s.Reset(0);
    EXPECT_EQ(s.GetBytes(), 0);
    EXPECT_EQ(s.GetElapsed(), 0u);
}

// Totals and byte counts past 2 GiB and 4 GiB, as a large update adds them up.
TEST_F(Speedometer, LargeTotals) {
    constexpr int64_t kGiB = int64_t(1) << 30;
    struct Case {
        int64_t total;
        int64_t added;  // in blocks of at most 2 GiB - 1, as items report them
        uint32_t ms;
        int64_t speed;
        int64_t remaining;
    };
    const Case cases[] = {
        {3 * kGiB, kGiB, 1000, 1073741000, 2},
        {5 * kGiB, 4 * kGiB + 1, 10000, 429496000, 3},
        {20 * kGiB, 10 * kGiB, 100000, 107374000, 100},
    };
    for (const Case& c : cases) {
        g_now = 0xFFFFFF00u;
        CPSpeedometer s;
        s.Reset(c.total);
        g_now += c.ms;
        for (int64_t left = c.added; left > 0;) {
            const int64_t block = std::min<int64_t>(left, INT32_MAX);
            s.Add(block);
            left -= block;
        }
        EXPECT_EQ(s.GetTotal(), c.total);
        EXPECT_EQ(s.GetBytes(), c.added);
        EXPECT_EQ(s.GetSpeed(), c.speed) << c.total;
        EXPECT_EQ(s.GetRemainingSeconds(), c.remaining) << c.total;
    }
}

TEST(Clock, SteadyClockAdvances) {
    const uint32_t a = GetClockMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t d = GetClockMs() - a;
    EXPECT_GE(d, 19u);
    EXPECT_LT(d, 10000u);
}

}  // namespace

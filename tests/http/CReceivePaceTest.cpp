// The receive pace of the WinHTTP channel and probe (their max_speed share) on a pretended
// clock: a steady reader keeps to the rate, a slow link earns no burst, a changed rate starts
// afresh, and reads are cut to a tenth of a second's worth.
#include "http/CReceivePace.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = CReceivePace::Clock;
using Ms = std::chrono::milliseconds;

const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);
Clock::time_point At(int64_t ms) { return kStart + Ms(ms); }
int64_t WaitMs(const CReceivePace& pace, int64_t at) {
    return std::chrono::duration_cast<Ms>(pace.Wait(At(at))).count();
}

}  // namespace

TEST(ReceivePace, KeepsAReaderToItsRate) {
    CReceivePace pace;
    EXPECT_EQ(0, WaitMs(pace, 0));  // no rate: never a pause, reads as large as asked
    EXPECT_EQ(65536u, pace.NextRead(65536));
    pace.Received(1 << 20, At(0));
    EXPECT_EQ(0, WaitMs(pace, 0));

    pace.SetRate(10240, At(0));  // 10 KiB/s
    EXPECT_EQ(1024u, pace.NextRead(65536));
    pace.Received(1024, At(0));
    EXPECT_EQ(100, WaitMs(pace, 0));
    EXPECT_EQ(40, WaitMs(pace, 60));
    EXPECT_EQ(0, WaitMs(pace, 100));
    // A reader that reads whenever the pace lets it takes one second for 10 KiB.
    int64_t now = 0;
    for (int i = 1; i < 10; ++i) {
        now += WaitMs(pace, now);
        pace.Received(1024, At(now));
    }
    EXPECT_EQ(900, now);
    EXPECT_EQ(100, WaitMs(pace, now));

    // A link slower than the rate for a while earns no burst past a quarter second's worth.
    pace.Received(1024, At(5000));
    EXPECT_EQ(100, WaitMs(pace, 5000));

    // A new rate (another channel joined the cap) starts the measure afresh.
    pace.SetRate(1 << 20, At(6000));
    EXPECT_EQ(0, WaitMs(pace, 6000));
    EXPECT_EQ(104857u, pace.NextRead(1 << 20));
    EXPECT_EQ(65536u, pace.NextRead(65536));
    pace.Received(1 << 19, At(6000));
    EXPECT_EQ(500, WaitMs(pace, 6000));
    pace.SetRate(1 << 20, At(6100));  // the same rate: the measure goes on
    EXPECT_EQ(400, WaitMs(pace, 6100));
}

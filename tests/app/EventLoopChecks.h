// The interval checks every IEventLoop passes, whatever its timers are made of: a timer never
// comes due and a wait never ends before its interval. Each loop's test calls them with its
// loop (EventLoopTest.cpp for Qt's, WinEventLoopTest.cpp for Win32's).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

#include "app/IEventLoop.h"

namespace EventLoopChecks {

// Twenty-five timers at once, one for each millisecond of a 25 ms step, each stopped by its
// first delivery: each came due once and no earlier than its interval.
inline void TimersComeDueNoEarlierThanTheirInterval(IEventLoop& loop) {
    using Clock = std::chrono::steady_clock;
    constexpr int kFirst = 300;
    constexpr int kCount = 25;
    std::vector<Clock::duration> due(kCount, Clock::duration::zero());
    std::vector<int> fired(kCount, 0);
    int left = kCount;
    const Clock::time_point start = Clock::now();
    loop.SetTimerHandler([&](int id) {
        const size_t i = size_t(id - kFirst);
        if (fired[i]++ == 0) {
            due[i] = Clock::now() - start;
            --left;
        }
        loop.StopTimer(id);
    });
    for (int ms = kFirst; ms < kFirst + kCount; ++ms) loop.StartTimer(ms, ms);
    EXPECT_TRUE(loop.IsTimerActive(kFirst));
    for (int pass = 0; pass < 200 && left > 0; ++pass) loop.Wait(10);
    ASSERT_EQ(left, 0);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_GE(due[size_t(i)], std::chrono::milliseconds(kFirst + i)) << kFirst + i << " ms";
        EXPECT_EQ(fired[size_t(i)], 1) << kFirst + i << " ms";
        EXPECT_FALSE(loop.IsTimerActive(kFirst + i));
    }
}

// Three calls posted from another thread run in order on the owner's thread, and only once
// the owner pumps; their numbers are appended to order.
inline void PostsRunOnTheOwnersThreadInOrder(IEventLoop& loop, std::vector<int>& order) {
    std::thread::id ranOn;
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            loop.Post([&order, &ranOn, i] {
                order.push_back(i);
                ranOn = std::this_thread::get_id();
            });
    }).join();
    EXPECT_TRUE(order.empty());  // queued, never run on the poster's thread
    loop.Pump();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Each wait of waits lasted at least its time; a negative one waits for nothing.
inline void WaitsLastAtLeastTheirTime(IEventLoop& loop, std::initializer_list<int> waits) {
    using Clock = std::chrono::steady_clock;
    for (int ms : waits) {
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(loop.Wait(ms));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
    }
    EXPECT_TRUE(loop.Wait(-1));  // nothing to wait for
}

}  // namespace EventLoopChecks

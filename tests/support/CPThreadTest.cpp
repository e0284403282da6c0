#include "support/CPThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/CPAutoLock.h"

namespace {

struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> runs{0};
};

uint32_t WaitForGate(void* arg) {
    auto* g = static_cast<Gate*>(arg);
    g->runs++;
    for (int i = 0; i < 10000 && !g->open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 7;
}

TEST(Thread, LifeCycle) {
    CPThread t;
    EXPECT_EQ(t.GetExitCode(), 0xFFFFFFFFu);
    EXPECT_EQ(t.IsRunning(), 0);
    EXPECT_EQ(t.GetThreadId(), 0u);
    EXPECT_EQ(t.Start(nullptr, nullptr), 0);

    Gate gate;
    ASSERT_EQ(t.Start(WaitForGate, &gate), 1);
    const uint32_t id = t.GetThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(t.IsRunning(), 1);
    EXPECT_EQ(t.GetExitCode(), STILL_ACTIVE);
    EXPECT_EQ(t.Start(WaitForGate, &gate), 0);  // the running thread is left alone
    EXPECT_EQ(t.GetThreadId(), id);
    EXPECT_FALSE(t.Wait(20));
    gate.open = true;
    EXPECT_TRUE(t.Wait(10000));
    EXPECT_EQ(t.IsRunning(), 0);
    EXPECT_EQ(t.GetExitCode(), 7u);

    gate.open = true;
    ASSERT_EQ(t.Start(WaitForGate, &gate), 1);  // reusable once ended
    EXPECT_TRUE(t.Wait(10000));
    EXPECT_EQ(gate.runs, 2);
    t.Close();
    EXPECT_EQ(t.GetExitCode(), 0xFFFFFFFFu);
    EXPECT_TRUE(t.Wait(0));
}

TEST(Thread, CloseDoesNotStopTheThread) {
    Gate gate;
    {
        CPThread t;
        ASSERT_EQ(t.Start(WaitForGate, &gate), 1);
    }  // handle released while the thread waits
    gate.open = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gate.runs, 1);
}

TEST(CriticalSection, GuardSerialises) {
    CPCriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CPAutoLock guard(cs);
                ++counter;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 80000);
    {
        CPAutoLock guard(cs);
        EXPECT_FALSE(std::async(std::launch::async, [&] {
                         const bool got = cs.TryEnter();
                         if (got) cs.Leave();
                         return got;
                     }).get());
    }
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
}

}  // namespace

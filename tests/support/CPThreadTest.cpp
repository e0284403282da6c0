/*
 * Runs the thread wrapper and the lock pair against real threads. A started function gets one
 * pointer and reports back only through the object behind it: atomics where both sides look at
 * once, plain data where the starter reads only after Wait. The polling loops give up after 10000
 * rounds, so a broken signal ends in a failed expectation instead of a hang.
 */
#include "support/CPThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/ThreadName.h"
#include "support/CPAutoLock.h"

namespace {

struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> runs{0};
};

// Counts the run before it polls, so runs tells how many threads really entered. It returns 7 even
// when the loop runs out after some ten seconds, so the exit code alone does not show that the
// gate opened.
uint32_t WaitForGate(void* arg) {
    auto* g = static_cast<Gate*>(arg);
    g->runs++;
    for (int i = 0; i < 10000 && !g->open; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    // The gate is still closed, so 20 ms must run out with the thread alive.
    EXPECT_FALSE(t.Wait(20));
    gate.open = true;
    EXPECT_TRUE(t.Wait(10000));
    EXPECT_EQ(t.IsRunning(), 0);
    EXPECT_EQ(t.GetExitCode(), 7u);

    gate.open = true;
    ASSERT_EQ(t.Start(WaitForGate, &gate), 1);  // reusable once ended
    EXPECT_TRUE(t.Wait(10000));
    // Only the two accepted starts may count; a refused Start that launched a thread anyway would
    // make this 3.
    EXPECT_EQ(gate.runs, 2);
    t.Close();
    // Close brings back the exit code of an object never started, and Wait has nothing left to
    // wait for, so even a zero timeout succeeds.
    EXPECT_EQ(t.GetExitCode(), 0xFFFFFFFFu);
    EXPECT_TRUE(t.Wait(0));
}

// work is declared outside the inner block because the thread goes on using it after t is gone.
// Setting finished is the thread's last access to it.
TEST(Thread, CloseDoesNotStopTheThread) {
    struct Work {
        std::atomic<bool> started{false}, release{false}, finished{false};
    } work;
    auto proc = [](void* arg) -> uint32_t {
        auto* w = static_cast<Work*>(arg);
        w->started = true;
        for (int i = 0; i < 10000 && !w->release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        w->finished = true;
        return 0;
    };
    auto waitFor = [](const std::atomic<bool>& flag) {
        for (int i = 0; i < 10000 && !flag; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return flag.load();
    };
    {
        CPThread t;
        ASSERT_EQ(t.Start(proc, &work), 1);
        // Without this wait the block could end before the thread had run at all, and the test
        // would not show a release during the run.
        ASSERT_TRUE(waitFor(work.started));
    }  // the handle is released while the thread still runs
    EXPECT_FALSE(work.finished);
    work.release = true;
    EXPECT_TRUE(waitFor(work.finished));
}

TEST(Thread, NamesTheThreadsItStarts) {
    // The name the thread has while it runs, as `top -H` and a debugger show it.
    auto proc = [](void* arg) -> uint32_t {
        *static_cast<std::string*>(arg) = platform::GetCurrentThreadName();
        return 0;
    };
    const std::string own = platform::GetCurrentThreadName();
    // Linux keeps 15 characters of a thread name, so the long one is cut after "a_name_longer_t".
    const struct {
        const char* name;
        std::string want;
    } cases[] = {
        {"u_engine", "u_engine"},
        {"u_worker1", "u_worker1"},
        {"a_name_longer_than_fifteen", "a_name_longer_t"},
        {"", own},  // no name: the starter's stays
    };
    // One object serves all cases and the empty name comes last, so a name kept from an earlier
    // case would show up there.
    CPThread t;
    for (const auto& c : cases) {
        // Differs from each expected name, so a thread that wrote nothing is noticed.
        std::string seen = "unset";
        t.SetName(c.name);
        ASSERT_EQ(t.Start(proc, &seen), 1);
        ASSERT_TRUE(t.Wait(5000));
        EXPECT_EQ(seen, c.want) << c.name;
    }
    EXPECT_EQ(platform::GetCurrentThreadName(), own);
}

TEST(CriticalSection, GuardSerialises) {
    CPCriticalSection cs;
    // Deliberately not atomic: only the guard keeps increments from being lost, and 4 threads of
    // 20000 rounds must give exactly 80000.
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
        // Tried from a second thread, since a lock that its owner may re-enter would let the
        // holder in. get() waits for the answer while guard still holds the lock.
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

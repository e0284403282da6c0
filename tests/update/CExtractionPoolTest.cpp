#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "update/CExtractionPool.h"

// Every job submitted runs before the pool is gone, never more at once than its threads, and
// Submit waits while the jobs beyond them fill the pending slots.
TEST(ExtractionPool, RunsEveryJobWithinItsBounds) {
    std::atomic<int> done{0}, running{0}, most{0};
    {
        CExtractionPool pool(3, 2);
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(pool.Submit([&] {
                const int now = running.fetch_add(1) + 1;
                for (int seen = most.load();
                     now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                running.fetch_sub(1);
                done.fetch_add(1);
            }));
            EXPECT_LE(pool.Busy(), 5u);  // 3 running and 2 waiting at most
        }
        while (pool.Busy() != 0) pool.WaitForChange(100);
        EXPECT_EQ(done.load(), 40);
        EXPECT_TRUE(pool.Submit([] { throw 1; }));  // ends the job only
        EXPECT_TRUE(pool.Submit([&] { done.fetch_add(1); }));
    }
    EXPECT_EQ(done.load(), 41);
    EXPECT_LE(most.load(), 3);
}

// A free thread takes the oldest job that is ready, and the oldest of all when none is, so a
// job never waits behind one that would only wait.
TEST(ExtractionPool, TakesTheOldestReadyJobFirst) {
    std::mutex order;
    std::vector<int> ran;
    std::atomic<bool> release{false}, blocked{false};
    {
        CExtractionPool pool(1, 8);
        ASSERT_TRUE(pool.Submit([&] {
            blocked = true;
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
        while (!blocked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto record = [&](int id) {
            return [&order, &ran, id] {
                std::lock_guard<std::mutex> lock(order);
                ran.push_back(id);
            };
        };
        const auto never = [] { return false; };
        const auto always = [] { return true; };
        ASSERT_TRUE(pool.Submit(record(1), never));
        ASSERT_TRUE(pool.Submit(record(2), always));
        ASSERT_TRUE(pool.Submit(record(3), never));
        ASSERT_TRUE(pool.Submit(record(4)));  // no predicate: ready
        ASSERT_TRUE(pool.Submit(record(5), never));
        release = true;
    }
    EXPECT_EQ(ran, (std::vector<int>{2, 4, 1, 3, 5}));
}

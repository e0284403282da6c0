// The run queue without HTTP: what each worker takes next, the attempts' failures and the
// remaining count, offered halves, and the waits of an idle worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "support/CThreadChecker.h"
#include "update/CRunQueue.h"
#include "update/CSplitTransfer.h"

namespace {

using Kind = CRunQueue::Work::Kind;

// A wait no test should ever reach: a wake that does not come hangs the test instead of
// passing after a short pass.
constexpr int kNeverMs = 600000;

// Views of records that outlive every queue of the tests, as the loaded list does.
std::deque<const U_ITEM*> Items(const std::vector<std::string>& names) {
    static std::deque<U_ITEM> records;  // grows only: its elements stay where they are
    std::deque<const U_ITEM*> items;
    for (const std::string& n : names) {
        records.push_back(MakeItem(n, "f/" + n + ".zip"));
        items.push_back(&records.back());
    }
    return items;
}

std::string Name(const CRunQueue::Work& w) { return w.item.file_name; }

CRunQueue::SplitPtr Split(const std::string& name, int32_t attempt) {
    U_ITEM item = MakeItem(name, "f/" + name + ".zip");
    item.zip_size = 1000;
    return std::make_shared<CSplitTransfer>(item, "~u_stage/" + name, 0, "u", attempt);
}

// Whether the item is large: the queue holds its attempt from the start.
bool IsBig(const U_ITEM& item) { return std::string(item.file_name).rfind("big", 0) == 0; }

}  // namespace

// Queued items come in order, a failed attempt's item goes to the back, and the count goes
// down once per begun attempt and up again once when a begun attempt fails; an attempt that
// never began leaves it. Each failure counts against the worker blamed, and a worker whose
// failures pass the cap is spent.
TEST(RunQueue, ItemsAttemptsAndTheRemainingCount) {
    struct Step {
        int worker;
        bool begin;   // the attempt's transfer began (twice: a second begin counts nothing)
        bool failed;  // the attempt failed
        int blamed;
        const char* took;
        int remaining;  // after the attempt ended
    };
    const Step steps[] = {
        {0, true, false, 0, "a", 2},  // done
        {1, true, true, 1, "b", 2},   // begun and failed: counted again, back to the end
        {0, false, true, 0, "c", 2},  // failed before it began: nothing to count again
        {0, true, true, -1, "b", 2},  // nobody's failure
        {1, true, true, 1, "c", 2},   // worker 1's second failure: at the cap
        {1, true, true, 1, "b", 2},   // its third: past it
        {0, true, true, 0, "c", 2},   // worker 0's second
        {0, true, false, 0, "b", 1}, {0, true, false, 0, "c", 0},
    };
    std::atomic<int32_t> remaining{3};
    CRunQueue queue(remaining, nullptr, {}, kNeverMs);
    queue.Fill(Items({"a", "b", "c"}));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.took);
        const CRunQueue::Work w = queue.Next(s.worker);
        ASSERT_EQ(w.kind, Kind::Item);
        EXPECT_EQ(Name(w), s.took);
        if (s.begin) {
            queue.Begin(w.attempt);
            queue.Begin(w.attempt);
        }
        queue.End(w.attempt, s.failed, s.blamed);
        EXPECT_EQ(remaining.load(), s.remaining);
    }
    EXPECT_FALSE(queue.Spent(0));  // two failures: at the cap, not past it
    EXPECT_TRUE(queue.Spent(1));
    EXPECT_EQ(queue.Next(0).kind, Kind::Done);
    EXPECT_TRUE(queue.Items().empty());
    EXPECT_TRUE(queue.CheckCount());
}

// An offered half goes before any queued item, to a worker whose mirror answers ranges only;
// a half offered again goes first. The splitting worker may split only while both workers
// run and neither refused a range.
TEST(RunQueue, OfferedHalvesGoFirstToWorkersThatTakeRanges) {
    std::atomic<int32_t> remaining{2};
    CRunQueue queue(remaining, nullptr, IsBig, kNeverMs);
    queue.Fill(Items({"big", "small"}));
    const CRunQueue::Work big = queue.Next(0);
    ASSERT_EQ(Name(big), "big");
    EXPECT_TRUE(queue.MaySplit(0));
    queue.Begin(big.attempt);
    const CRunQueue::SplitPtr split = Split("big", big.attempt), later = Split("later", 0);
    queue.Offer(split);
    queue.Offer(later);

    queue.SetRangeRefused(1, true);
    EXPECT_FALSE(queue.MaySplit(0));
    const CRunQueue::Work refused = queue.Next(1);  // never a half: the queued item instead
    ASSERT_EQ(refused.kind, Kind::Item);
    EXPECT_EQ(Name(refused), "small");
    queue.Begin(refused.attempt);
    queue.End(refused.attempt, false, 1);

    const CRunQueue::Work first = queue.Next(0);
    ASSERT_EQ(first.kind, Kind::Half);
    EXPECT_EQ(first.split, split);
    queue.OfferAgain(first.split);
    EXPECT_EQ(queue.Next(0).split, split);
    EXPECT_EQ(queue.Next(0).split, later);

    // With nothing queued, a worker that refused ranges waits for the split instead of
    // taking its half; its end (here: the split put its item back) wakes it.
    queue.Offer(split);
    auto idle = std::async(std::launch::async, [&] { return queue.Next(1); });
    EXPECT_EQ(idle.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(queue.Next(0).split, split);
    queue.End(big.attempt, true, 0);
    const CRunQueue::Work again = idle.get();
    ASSERT_EQ(again.kind, Kind::Item);
    EXPECT_EQ(Name(again), "big");
    EXPECT_EQ(remaining.load(), 1);
    queue.Begin(again.attempt);

    queue.SetRangeRefused(1, false);  // moved to another mirror
    EXPECT_TRUE(queue.MaySplit(0));
    queue.EndWorker(1);
    EXPECT_FALSE(queue.MaySplit(0));
    queue.End(again.attempt, false, 1);
    EXPECT_EQ(queue.Next(0).kind, Kind::Done);
    EXPECT_EQ(remaining.load(), 0);
}

// Offered halves no running worker may fetch are taken out for the caller to end: once the
// other worker ended and this one's mirror refused the range, or both ended; not while a
// worker that takes ranges still runs.
TEST(RunQueue, UnreachableOffersAreAbandoned) {
    struct Case {
        const char* name;
        bool refused[2];
        bool ended[2];
        bool lost;
    } cases[] = {
        {"both run", {false, false}, {false, false}, false},
        {"the other ended", {false, false}, {false, true}, false},
        {"the other ended, this one refused", {true, false}, {false, true}, true},
        {"both refused", {true, true}, {false, false}, true},
        {"both ended", {false, false}, {true, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int32_t> remaining{0};
        CRunQueue queue(remaining, nullptr, {}, kNeverMs);
        queue.Offer(Split("big", 0));
        for (int w = 0; w < 2; ++w) {
            if (c.refused[w]) queue.SetRangeRefused(w, true);
            if (c.ended[w]) queue.EndWorker(w);
        }
        EXPECT_EQ(queue.TakeUnreachable().size(), c.lost ? 1u : 0u);
        EXPECT_TRUE(queue.TakeUnreachable().empty());
    }
}

// An idle worker waits while an attempt holds (a split, an extraction) and wakes for what it
// may do next: an item put back, a half offered, the holder's end (done), a cancel. The waits
// here never time out, so a wake that is missing hangs the test.
TEST(RunQueue, AnIdleWorkerWakesForWhatItWaitsFor) {
    enum class Wake { Requeue, Offer, End, Release, Cancel };
    struct Case {
        const char* name;
        Wake wake;
        Kind kind;
    } cases[] = {
        {"item put back", Wake::Requeue, Kind::Item},
        {"half offered", Wake::Offer, Kind::Half},
        {"holder ended", Wake::End, Kind::Done},
        {"holder no longer holds", Wake::Release, Kind::Done},
        {"cancel", Wake::Cancel, Kind::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int32_t> remaining{1};
        CRunQueue queue(remaining, nullptr, IsBig, kNeverMs);
        queue.Fill(Items({"big"}));
        const CRunQueue::Work big = queue.Next(0);
        ASSERT_EQ(big.kind, Kind::Item);
        auto idle = std::async(std::launch::async, [&] { return queue.Next(1); });
        EXPECT_EQ(idle.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        switch (c.wake) {
            case Wake::Requeue:
                queue.End(big.attempt, true, 0);
                break;
            case Wake::Offer:
                queue.Offer(Split("big", big.attempt));
                break;
            case Wake::End:
                queue.End(big.attempt, false, 0);
                break;
            case Wake::Release:
                queue.Hold(big.attempt, false);
                break;
            case Wake::Cancel:
                queue.Cancel();
                break;
        }
        const CRunQueue::Work got = idle.get();
        EXPECT_EQ(got.kind, c.kind);
        if (c.kind == Kind::Item) {
            EXPECT_EQ(Name(got), "big");
        }
    }
}

// A cancel ends every worker's work at once, items left queued; the engine's own flag does
// too, read at the next pass of a wait.
TEST(RunQueue, CancelEndsTheWorkWithItemsLeft) {
    std::atomic<int32_t> remaining{2};
    std::atomic<int32_t> cancel{0};
    CRunQueue queue(remaining, &cancel, IsBig, 10);
    queue.Fill(Items({"big", "small"}));
    const CRunQueue::Work big = queue.Next(0), small = queue.Next(1);
    auto idle = std::async(std::launch::async, [&] { return queue.Next(1); });
    cancel = 1;
    EXPECT_EQ(idle.get().kind, Kind::Done);
    queue.End(big.attempt, true, 0);  // put back, but nobody takes it
    EXPECT_EQ(queue.Next(0).kind, Kind::Done);
    queue.End(small.attempt, true, 1);
    EXPECT_EQ(queue.Items().size(), 2u);
    EXPECT_TRUE(queue.CheckCount());

    std::atomic<int32_t> remaining2{1};
    CRunQueue cancelled(remaining2, nullptr, {}, kNeverMs);
    cancelled.Fill(Items({"a"}));
    cancelled.Cancel();
    EXPECT_EQ(cancelled.Next(0).kind, Kind::Done);
    EXPECT_EQ(cancelled.Items().size(), 1u);
    EXPECT_TRUE(cancelled.CheckCount());
}

#if UPDATER_THREAD_CHECKS
// A count that drifted from the items left (here: a begin no attempt made) is caught at the
// run's end.
TEST(RunQueueDeathTest, ACountThatDriftedIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::atomic<int32_t> remaining{2};
    CRunQueue queue(remaining, nullptr, {}, kNeverMs);
    queue.Fill(Items({"a", "b"}));
    const CRunQueue::Work a = queue.Next(0);
    queue.Begin(a.attempt);
    queue.End(a.attempt, false, 0);
    EXPECT_TRUE(queue.CheckCount());
    remaining.fetch_sub(1);
    EXPECT_DEATH(queue.CheckCount(), "remaining count 0, items left 1");
}
#endif

// The Qt event loop under the controller and the window: the pump dispatches what waits and
// notes a quit request, posts from other threads arrive on the owner's thread (and die with
// the loop), and every interval is a minimum. Qt's default coarse timers round the moment a
// timer comes due to a multiple of 25 ms or more within 5 % of its interval, earlier as
// often as later; the intervals below, a few milliseconds apart, meet both directions.
#include "app/CQtEventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Takes quit requests out after the pump's own watcher has seen them, so the rest of the
// suite keeps its application loop.
class QuitSwallower : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::Quit; }
};

TEST(QtEventLoop, PumpDispatchesWaitingEventsAndSeesQuit) {
    CQtEventLoop loop;
    int calls = 0;
    QTimer::singleShot(0, qApp, [&] { ++calls; });
    QMetaObject::invokeMethod(
        qApp, [&] { ++calls; }, Qt::QueuedConnection);
    EXPECT_TRUE(loop.Pump());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(loop.Pump());  // nothing waiting: returns without blocking

    QuitSwallower swallow;
    qApp->installEventFilter(&swallow);
    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    EXPECT_FALSE(loop.Pump());
    qApp->removeEventFilter(&swallow);
}

TEST(QtEventLoop, PostsRunOnTheOwnersThreadInOrderAndDieWithTheLoop) {
    std::vector<int> order;
    std::thread::id ranOn;
    {
        CQtEventLoop loop;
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

        // Still pending when the loop goes: dropped with it (its owner is gone too).
        loop.Post([&order] { order.push_back(99); });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(QtEventLoop, TimersComeDueNoEarlierThanTheirInterval) {
    // Twenty-five timers at once, one for each millisecond of a 25 ms step.
    constexpr int kFirst = 300;
    constexpr int kCount = 25;
    CQtEventLoop loop;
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
        EXPECT_GE(due[size_t(i)], milliseconds(kFirst + i)) << kFirst + i << " ms";
        EXPECT_EQ(fired[size_t(i)], 1) << kFirst + i << " ms";
        EXPECT_FALSE(loop.IsTimerActive(kFirst + i));
    }
}

TEST(QtEventLoop, WaitsLastAtLeastTheirTime) {
    // A coarse wait ends on a 25 ms step; the next then starts there, so each of these
    // would aim a few milliseconds past a step and be rounded back to it.
    CQtEventLoop loop;
    for (int ms : {302, 305, 308, 311, 303, 306}) {
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(loop.Wait(ms));
        EXPECT_GE(Clock::now() - start, milliseconds(ms)) << ms << " ms";
    }
    EXPECT_TRUE(loop.Wait(-1));  // nothing to wait for
}

}  // namespace

// The Qt event loop under the controller and the window: the pump dispatches what waits and
// notes a quit request, posts from other threads arrive on the owner's thread (and die with
// the loop), and every interval is a minimum. Qt's default coarse timers round the moment a
// timer comes due to a multiple of 25 ms or more within 5 % of its interval, earlier as
// often as later; the intervals below, a few milliseconds apart, meet both directions.
#include "app/CQtEventLoop.h"
#include "EventLoopChecks.h"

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
    {
        CQtEventLoop loop;
        EventLoopChecks::PostsRunOnTheOwnersThreadInOrder(loop, order);

        // Still pending when the loop goes: dropped with it (its owner is gone too).
        loop.Post([&order] { order.push_back(99); });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(QtEventLoop, TimersComeDueNoEarlierThanTheirInterval) {
    CQtEventLoop loop;
    EventLoopChecks::TimersComeDueNoEarlierThanTheirInterval(loop);
}

TEST(QtEventLoop, WaitsLastAtLeastTheirTime) {
    // A coarse wait ends on a 25 ms step; the next then starts there, so each of these
    // would aim a few milliseconds past a step and be rounded back to it.
    CQtEventLoop loop;
    EventLoopChecks::WaitsLastAtLeastTheirTime(loop, {302, 305, 308, 311, 303, 306});
}

}  // namespace

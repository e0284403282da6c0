// The Win32 event loop under the controller and the window, with the behaviours the Qt loop's
// tests check (EventLoopTest.cpp): the pump dispatches what waits and puts a quit request back,
// posts from other threads arrive on the owner's thread in order (and die with the loop), and
// every interval is a minimum, although WM_TIMER comes early or late by the system's tick. And
// what only a window-timer loop can get wrong: a timer is not delivered again inside its own
// handler's nested wait, and a handler or call that ends the loop ends its delivery.
#include "app/CWinEventLoop.h"
#include "EventLoopChecks.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr UINT kTestMessage = WM_APP + 7;

// A message-only window that counts the test messages it is sent.
class CountingWindow {
public:
    CountingWindow() {
        static const ATOM atom = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                if (m == kTestMessage) {
                    ++*reinterpret_cast<int*>(GetWindowLongPtrW(w, GWLP_USERDATA));
                    return 0;
                }
                return DefWindowProcW(w, m, wp, lp);
            };
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"EventLoopTestCounter";
            return RegisterClassExW(&wc);
        }();
        EXPECT_NE(atom, 0);
        window = CreateWindowExW(0, L"EventLoopTestCounter", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&count));
    }
    ~CountingWindow() { DestroyWindow(window); }
    CountingWindow(const CountingWindow&) = delete;
    CountingWindow& operator=(const CountingWindow&) = delete;

    HWND window = nullptr;
    int count = 0;
};

// Takes a quit request out of the queue; its exit code, or -1 when there was none.
int TakeQuit() {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return int(msg.wParam);
    return -1;
}

TEST(WinEventLoop, PumpDispatchesWaitingEventsAndPutsQuitBack) {
    CWinEventLoop loop;
    ASSERT_NE(loop.Window(), nullptr);
    CountingWindow counter;
    PostMessageW(counter.window, kTestMessage, 0, 0);
    PostMessageW(counter.window, kTestMessage, 0, 0);
    EXPECT_TRUE(loop.Pump());
    EXPECT_EQ(counter.count, 2);
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(loop.Pump());  // nothing waiting: returns without blocking
    EXPECT_LT(Clock::now() - start, milliseconds(500));

    PostQuitMessage(3);
    EXPECT_FALSE(loop.Pump());
    EXPECT_EQ(TakeQuit(), 3);  // left for the program's loop, with its code

    PostQuitMessage(4);
    const Clock::time_point waited = Clock::now();
    EXPECT_FALSE(loop.Wait(5000));  // the program's loop ended: the wait ends at once
    EXPECT_LT(Clock::now() - waited, milliseconds(2000));
    EXPECT_EQ(TakeQuit(), 4);
}

TEST(WinEventLoop, PostsRunOnTheOwnersThreadInOrderAndDieWithTheLoop) {
    std::vector<int> order;
    {
        CWinEventLoop loop;
        EventLoopChecks::PostsRunOnTheOwnersThreadInOrder(loop, order);

        // A call that pumps runs the later ones inside, still in order; one posted from a
        // call runs after it.
        loop.Post([&] {
            order.push_back(3);
            loop.Post([&] { order.push_back(6); });
            loop.Pump();
            order.push_back(5);
        });
        loop.Post([&] { order.push_back(4); });
        loop.Pump();
        loop.Pump();
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 6, 5}));

        // Still pending when the loop goes: dropped with it (its owner is gone too).
        loop.Post([&order] { order.push_back(99); });
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 6, 5}));
}

TEST(WinEventLoop, TimersComeDueNoEarlierThanTheirInterval) {
    // The system's timer tick (about 16 ms on Windows) rounds most of these to one side or
    // the other of their interval.
    CWinEventLoop loop;
    EventLoopChecks::TimersComeDueNoEarlierThanTheirInterval(loop);
}

TEST(WinEventLoop, EarlyTimerMessagesAreNotDelivered) {
    // Wine's window timers are seldom early; Windows' are, by up to a tick. Early messages
    // are sent here instead, for whichever timer number the loop gave its window timer.
    CWinEventLoop loop;
    std::vector<Clock::time_point> at;
    loop.SetTimerHandler([&](int) { at.push_back(Clock::now()); });
    const Clock::time_point start = Clock::now();
    loop.StartTimer(42, 400);
    // Early messages during the first half of the interval (however slow the machine is).
    while (Clock::now() - start < milliseconds(200)) {
        for (WPARAM native = 0; native < 4; ++native)
            PostMessageW(loop.Window(), WM_TIMER, native, 0);
        loop.Wait(20);
    }
    while (at.empty() && Clock::now() - start < std::chrono::seconds(10)) loop.Wait(5);
    ASSERT_FALSE(at.empty());
    EXPECT_GE(at[0] - start, milliseconds(400));
    // Stopped: a message that was already on its way delivers nothing.
    loop.StopTimer(42);
    at.clear();
    for (WPARAM native = 0; native < 4; ++native) PostMessageW(loop.Window(), WM_TIMER, native, 0);
    loop.Wait(50);
    EXPECT_TRUE(at.empty());
}

TEST(WinEventLoop, RepeatingTimerKeepsItsIntervalAndRestartsFromNow) {
    CWinEventLoop loop;
    std::vector<Clock::time_point> at;
    loop.SetTimerHandler([&](int) { at.push_back(Clock::now()); });
    const Clock::time_point start = Clock::now();
    loop.StartTimer(7, 40);
    while (at.size() < 4 && Clock::now() - start < std::chrono::seconds(10)) loop.Wait(5);
    loop.StopTimer(7);
    ASSERT_EQ(at.size(), 4u);
    EXPECT_GE(at[0] - start, milliseconds(40));
    // The loop counts each next interval from the moment it calls the handler, a little
    // before the handler takes its stamp: a later stamp may be up to that little less apart.
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(at[i] - at[i - 1], milliseconds(40) - milliseconds(1)) << i;

    // A restart counts from the restart: the earlier start's due time is gone.
    at.clear();
    loop.StartTimer(7, 300);
    EXPECT_TRUE(loop.Wait(200));
    const Clock::time_point restart = Clock::now();
    loop.StartTimer(7, 300);
    while (at.empty() && Clock::now() - restart < std::chrono::seconds(10)) loop.Wait(5);
    ASSERT_FALSE(at.empty());
    EXPECT_GE(at[0] - restart, milliseconds(300));
    // Negative counts as 0: due at the next chance.
    loop.StopTimer(7);
    at.clear();
    loop.StartTimer(7, -5);
    while (at.empty() && Clock::now() - restart < std::chrono::seconds(10)) loop.Wait(5);
    EXPECT_FALSE(at.empty());
}

TEST(WinEventLoop, HandlerIsNotReenteredByItsNestedWait) {
    CWinEventLoop loop;
    int depth = 0, deepest = 0, calls = 0;
    loop.SetTimerHandler([&](int) {
        ++calls;
        deepest = std::max(deepest, ++depth);
        if (calls == 1) loop.Wait(150);  // several intervals inside the handler
        --depth;
    });
    loop.StartTimer(1, 20);
    const Clock::time_point start = Clock::now();
    while (calls < 3 && Clock::now() - start < std::chrono::seconds(10)) loop.Wait(5);
    loop.StopTimer(1);
    EXPECT_GE(calls, 3);  // comes again once the handler has returned
    EXPECT_EQ(deepest, 1);
}

TEST(WinEventLoop, AHandlerOrCallThatEndsTheLoopEndsItsDelivery) {
    auto loop = std::make_unique<CWinEventLoop>();
    int calls = 0;
    loop->SetTimerHandler([&](int) {
        ++calls;
        loop.reset();
    });
    loop->StartTimer(1, 0);
    loop->StartTimer(2, 0);
    const Clock::time_point start = Clock::now();
    MSG msg;
    while (loop && Clock::now() - start < std::chrono::seconds(10))
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0)
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(loop, nullptr);
    EXPECT_EQ(calls, 1);

    auto posting = std::make_unique<CWinEventLoop>();
    std::vector<int> ran;
    posting->Post([&] {
        ran.push_back(1);
        posting.reset();
    });
    posting->Post([&] { ran.push_back(2); });
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(ran, (std::vector<int>{1}));
}

TEST(WinEventLoop, WaitsLastAtLeastTheirTime) {
    CWinEventLoop loop;
    EventLoopChecks::WaitsLastAtLeastTheirTime(loop, {302, 305, 308, 311, 303, 306, 1, 0});
}

}  // namespace

// IEventLoop over the Win32 message loop of the creating thread. It owns a message-only
// window there: its timers are window timers of that window and posted calls wake it with a
// message, so those still pending when the loop goes are dropped with the window.
//
// WM_TIMER may come early or late; each timer keeps its own due time on the steady clock, is
// delivered only once that has passed (an early message re-arms it for the rest) and is never
// delivered again while its handler runs (a nested wait inside the handler sees it due again
// afterwards). A quit request (WM_QUIT) that a pump or wait takes out of the queue is put back
// with its exit code for the program's loop.
//
// Threads: the creating thread owns it; Post from any thread. Errors: a window that could not
// be made leaves timers and posts without effect (IsTimerActive false); nothing throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/IEventLoop.h"
#include "support/CThreadChecker.h"

struct HWND__;

class CWinEventLoop final : public IEventLoop {
public:
    CWinEventLoop();
    ~CWinEventLoop() override;
    CWinEventLoop(const CWinEventLoop&) = delete;
    CWinEventLoop& operator=(const CWinEventLoop&) = delete;

    void SetTimerHandler(std::function<void(int id)> onTimer) override;
    void StartTimer(int id, int ms) override;
    void StopTimer(int id) override;
    bool IsTimerActive(int id) const override;
    void Post(std::function<void()> call) override;
    bool Pump() override;
    bool Wait(int ms) override;

    // The message-only window (null when it could not be made). Owner's thread.
    HWND__* Window() const { return m_window; }

    // Messages one Pump dispatches at most, so a stream of new posts cannot hold it.
    static constexpr int kPumpLimit = 1000;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        int id = 0;
        int interval = 0;  // ms
        Clock::time_point due;
        bool active = false;
        bool running = false;  // its handler is on the stack
    };

    static intptr_t __stdcall WindowProc(HWND__* window, unsigned message, uintptr_t wParam,
                                         intptr_t lParam);
    void OnTimerMessage(uintptr_t nativeId);
    void RunPosted();
    void Arm(size_t index, Clock::duration wait);
    Timer* Find(int id);
    const Timer* Find(int id) const;
    // Takes one message and dispatches it; false on WM_QUIT (put back) or an empty queue,
    // *quit says which.
    static bool DispatchOne(bool* quit);

    HWND__* m_window = nullptr;
    std::function<void(int)> m_onTimer;
    std::vector<Timer> m_timers;  // SetTimer's id is the index + 1
    // Cleared by the destructor: a handler that ends the loop ends its delivery there.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::mutex m_postLock;
    std::deque<std::function<void()>> m_posted;  // under m_postLock
    bool m_wakePending = false;                  // under m_postLock: a wake message is queued
    THREAD_CHECKER(m_threadChecker);
};

#include "app/CWinEventLoop.h"

#include <windows.h>

#include <algorithm>

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
const wchar_t kClassName[] = L"PelmorUpdateEventLoop";

// Rounded up, so a timer armed for the rest of its interval never comes due before it.
UINT CeilMs(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return UINT(std::clamp<long long>(ms, 0, 0x7FFFFFFF));
}

ATOM RegisterLoopClass(WNDPROC proc) {
    // Once per process; a second registration of the same class only fails harmlessly.
    static const ATOM atom = [proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    return atom;
}

}  // namespace

std::unique_ptr<IEventLoop> MakeEventLoop() { return std::make_unique<CWinEventLoop>(); }

CWinEventLoop::CWinEventLoop() {
    if (!RegisterLoopClass(reinterpret_cast<WNDPROC>(&CWinEventLoop::WindowProc))) return;
    m_window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (m_window) SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CWinEventLoop::~CWinEventLoop() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    *m_alive = false;
    if (m_window) {
        // Its timers and the wake message in the queue go with it.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

intptr_t __stdcall CWinEventLoop::WindowProc(HWND__* window, unsigned message, uintptr_t wParam,
                                             intptr_t lParam) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the window's user data holds its loop.
    auto* self = reinterpret_cast<CWinEventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_TIMER) {
        self->OnTimerMessage(wParam);
        return 0;
    }
    if (self && message == kWakeMessage) {
        self->RunPosted();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void CWinEventLoop::SetTimerHandler(std::function<void(int id)> onTimer) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_onTimer = std::move(onTimer);
}

CWinEventLoop::Timer* CWinEventLoop::Find(int id) {
    for (Timer& timer : m_timers)
        if (timer.id == id) return &timer;
    return nullptr;
}

const CWinEventLoop::Timer* CWinEventLoop::Find(int id) const {
    for (const Timer& timer : m_timers)
        if (timer.id == id) return &timer;
    return nullptr;
}

void CWinEventLoop::Arm(size_t index, Clock::duration wait) {
    // SetTimer on a running timer replaces its interval and restarts its count.
    SetTimer(m_window, UINT_PTR(index + 1), std::max<UINT>(CeilMs(wait), USER_TIMER_MINIMUM),
             nullptr);
}

void CWinEventLoop::StartTimer(int id, int ms) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (!m_window) return;
    Timer* timer = Find(id);
    if (!timer) {
        m_timers.push_back(Timer{});
        timer = &m_timers.back();
        timer->id = id;
    }
    timer->interval = std::max(ms, 0);
    timer->due = Clock::now() + std::chrono::milliseconds(timer->interval);
    timer->active = true;
    Arm(size_t(timer - m_timers.data()), std::chrono::milliseconds(timer->interval));
}

void CWinEventLoop::StopTimer(int id) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    Timer* timer = Find(id);
    if (!timer || !timer->active) return;
    timer->active = false;
    KillTimer(m_window, UINT_PTR(timer - m_timers.data()) + 1);
}

bool CWinEventLoop::IsTimerActive(int id) const {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const Timer* timer = Find(id);
    return timer && timer->active;
}

void CWinEventLoop::OnTimerMessage(uintptr_t nativeId) {
    const size_t index = size_t(nativeId) - 1;
    if (index >= m_timers.size()) return;
    const Clock::time_point now = Clock::now();
    {
        Timer& timer = m_timers[index];
        if (!timer.active) {
            KillTimer(m_window, nativeId);  // a message already queued when it was stopped
            return;
        }
        if (timer.running) return;  // comes again once its handler has returned
        if (now < timer.due) {
            Arm(index, timer.due - now);  // early: the rest of the interval
            return;
        }
        timer.running = true;
        timer.due = now + std::chrono::milliseconds(timer.interval);
        Arm(index, std::chrono::milliseconds(timer.interval));
    }
    const int id = m_timers[index].id;
    const std::shared_ptr<bool> alive = m_alive;
    if (m_onTimer) {
        // A copy: the handler may set another.
        const std::function<void(int)> onTimer = m_onTimer;
        onTimer(id);
    }
    if (!*alive) return;
    // The vector may have grown inside the handler; the index still names this timer, and a
    // restart from inside the handler keeps the due time it set.
    m_timers[index].running = false;
}

void CWinEventLoop::Post(std::function<void()> call) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_postLock);
        m_posted.push_back(std::move(call));
        wake = !m_wakePending;
        m_wakePending = true;
    }
    if (wake && m_window) PostMessageW(m_window, kWakeMessage, 0, 0);
}

void CWinEventLoop::RunPosted() {
    const std::shared_ptr<bool> alive = m_alive;
    {
        // Calls posted from here on wake the window again; those taken below run now.
        const std::lock_guard<std::mutex> lock(m_postLock);
        m_wakePending = false;
    }
    for (;;) {
        std::function<void()> call;
        {
            const std::lock_guard<std::mutex> lock(m_postLock);
            if (m_posted.empty()) return;
            call = std::move(m_posted.front());
            m_posted.pop_front();
        }
        // One at a time, so a call that pumps runs the later ones inside, still in order.
        call();
        if (!*alive) return;
    }
}

bool CWinEventLoop::DispatchOne(bool* quit) {
    MSG msg;
    *quit = false;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    if (msg.message == WM_QUIT) {
        PostQuitMessage(int(msg.wParam));  // left to the program's loop
        *quit = true;
        return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return true;
}

bool CWinEventLoop::Pump() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    bool quit = false;
    for (int n = 0; n < kPumpLimit && DispatchOne(&quit);) ++n;
    return !quit;
}

bool CWinEventLoop::Wait(int ms) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (ms < 0) return true;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool quit = false;
        while (DispatchOne(&quit)) {
            if (Clock::now() >= end) break;
        }
        if (quit) return false;
        const Clock::time_point now = Clock::now();
        if (now >= end) return true;
        // Wakes for any input, including what arrived before this call (MWMO_INPUTAVAILABLE).
        MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(CeilMs(end - now)), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
}

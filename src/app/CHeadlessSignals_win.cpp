#include "app/CHeadlessSignals.h"

#include <mutex>

#include "app/IEventLoop.h"

#include <windows.h>

struct CHeadlessSignals::Impl {
    IEventLoop* loop = nullptr;
    std::function<void(const char*)> onSignal;
};

namespace {

constexpr DWORD kHoldMs = 4000;

std::mutex g_lock;
CHeadlessSignals::Impl* g_impl = nullptr;  // under g_lock: the object that takes the events
HANDLE g_finished = nullptr;  // manual-reset; made once, kept for the process's life

// On the loop's thread: the object may have gone since the event was posted.
void Deliver(const char* name) {
    std::function<void(const char*)> onSignal;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        if (!g_impl) return;
        onSignal = g_impl->onSignal;
    }
    onSignal(name);
}

// On the system's thread for console events.
BOOL WINAPI OnConsoleEvent(DWORD type) {
    const char* name = type == CTRL_C_EVENT       ? "SIGINT"
                       : type == CTRL_BREAK_EVENT ? "SIGBREAK"
                                                  : "SIGTERM";
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        if (!g_impl) return FALSE;  // the default action: the process ends
        g_impl->loop->Post([name] { Deliver(name); });
    }
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && g_finished)
        WaitForSingleObject(g_finished, kHoldMs);
    return TRUE;
}

}  // namespace

CHeadlessSignals::CHeadlessSignals(IEventLoop& loop,
                                   std::function<void(const char* name)> onSignal)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->loop = &loop;
    m_impl->onSignal = std::move(onSignal);
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        if (!g_finished) g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ResetEvent(g_finished);
        g_impl = m_impl.get();
    }
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

CHeadlessSignals::~CHeadlessSignals() {
    SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    Finished();
    const std::lock_guard<std::mutex> hold(g_lock);
    g_impl = nullptr;
}

void CHeadlessSignals::Finished() {
    const std::lock_guard<std::mutex> hold(g_lock);
    if (g_finished) SetEvent(g_finished);
}

#include "support/CPThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct CPThread::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    uint32_t exitCode = STILL_ACTIVE;
};

namespace {
std::atomic<uint32_t> g_nextThreadId{1};
}

CPThread::~CPThread() { Close(); }

int CPThread::Start(PTHREAD_PROC proc, void* argument, bool, uint32_t, void*) {
    if (IsRunning()) return 0;
    Close();
    if (!proc) return 0;
    auto state = std::make_shared<State>();
    try {
        // The thread keeps its own reference to the state, so Close never cuts it short.
        std::thread([state, proc, argument] {
            const uint32_t code = proc(argument);
            std::lock_guard<std::mutex> g(state->mutex);
            state->exitCode = code;
            state->done = true;
            state->ended.notify_all();
        }).detach();
    } catch (...) {
        return 0;
    }
    m_state = std::move(state);
    m_threadId = g_nextThreadId.fetch_add(1);
    if (m_threadId == 0) m_threadId = g_nextThreadId.fetch_add(1);
    return 1;
}

int CPThread::IsRunning() const { return m_state && GetExitCode() == STILL_ACTIVE ? 1 : 0; }

uint32_t CPThread::GetExitCode() const {
    if (!m_state) return 0xFFFFFFFF;
    std::lock_guard<std::mutex> g(m_state->mutex);
    return m_state->done ? m_state->exitCode : STILL_ACTIVE;
}

bool CPThread::Wait(uint32_t timeoutMs) const {
    if (!m_state) return true;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return m_state->done; });
}

void CPThread::Close() {
    m_state.reset();
    m_threadId = 0;
}

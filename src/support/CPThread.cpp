/*
 * Runs a function on a detached thread and reports its end through a State block shared by the
 * thread and the handle. Start publishes that block in m_state; the exit code query and Wait copy
 * the pointer under m_lock, then read the block under its own mutex, so they never hold both locks
 * at once. Close drops only the handle's reference.
 */
#include "support/CPThread.h"

#include "platform/ThreadName.h"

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

// The copy keeps the block alive for a caller still waiting on it when Close runs.
std::shared_ptr<CPThread::State> CPThread::CurrentState() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_state;
}

int CPThread::Start(PTHREAD_PROC proc, void* argument, bool, uint32_t, void*) {
    if (IsRunning()) return 0;
    // Drops the finished thread's block first, so a start that fails from here on leaves no
    // handle.
    Close();
    if (!proc) return 0;
    auto state = std::make_shared<State>();
    std::string name;
    {
        std::lock_guard<std::mutex> g(m_lock);
        name = m_name;
    }
    try {
        // The thread keeps its own reference to the state, so Close never cuts it short.
        std::thread([state, proc, argument, name = std::move(name)] {
            if (!name.empty()) platform::SetCurrentThreadName(name);
            const uint32_t code = proc(argument);
            std::lock_guard<std::mutex> g(state->mutex);
            state->exitCode = code;
            state->done = true;
            state->ended.notify_all();
        }).detach();
    } catch (...) {
        return 0;
    }
    uint32_t id = g_nextThreadId.fetch_add(1);
    // 0 stands for no handle, so a counter that wraps to it takes the next number.
    if (id == 0) id = g_nextThreadId.fetch_add(1);
    std::lock_guard<std::mutex> g(m_lock);
    m_state = std::move(state);
    m_threadId = id;
    return 1;
}

int CPThread::IsRunning() const { return GetExitCode() == STILL_ACTIVE ? 1 : 0; }

uint32_t CPThread::GetExitCode() const {
    const std::shared_ptr<State> state = CurrentState();
    if (!state) return 0xFFFFFFFF;
    std::lock_guard<std::mutex> g(state->mutex);
    return state->done ? state->exitCode : STILL_ACTIVE;
}

bool CPThread::Wait(uint32_t timeoutMs) const {
    const std::shared_ptr<State> state = CurrentState();
    if (!state) return true;
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate is tested before sleeping, so a thread that ended earlier returns at once, and
    // a spurious wake-up does not count as an end.
    return state->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return state->done; });
}

void CPThread::SetName(const std::string& name) {
    std::lock_guard<std::mutex> g(m_lock);
    m_name = name;
}

uint32_t CPThread::GetThreadId() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_threadId;
}

void CPThread::Close() {
    // Declared before the guard and so destroyed after it: a last reference is freed with m_lock
    // already released.
    std::shared_ptr<State> released;
    std::lock_guard<std::mutex> g(m_lock);
    released = std::move(m_state);
    m_threadId = 0;
}

// Handle to one worker thread: start, ask whether it still runs, release.
// The object does not own the thread's life: Close (and the destructor) only let go of the
// handle; the thread runs on and ends by itself. Used from the owning thread; IsRunning,
// GetExitCode and Wait may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

using PTHREAD_PROC = uint32_t (*)(void* argument);

inline constexpr uint32_t STILL_ACTIVE = 259;

class CPThread {
public:
    CPThread() = default;
    virtual ~CPThread();
    CPThread(const CPThread&) = delete;
    CPThread& operator=(const CPThread&) = delete;

    // 0 when the previous thread still runs (it is left alone) or the thread cannot be
    // created; 1 when proc(argument) has been started. suspended, stackSize and security are
    // accepted for the callers' sake and ignored (the system always uses the defaults).
    int Start(PTHREAD_PROC proc, void* argument, bool suspended = false, uint32_t stackSize = 0,
              void* security = nullptr);
    // 1 when there is a handle and the exit code is STILL_ACTIVE.
    int IsRunning() const;
    // 0xFFFFFFFF without a handle; STILL_ACTIVE while running; else proc's result.
    uint32_t GetExitCode() const;
    // Waits up to timeoutMs for the thread to end; true when it has ended (or none exists).
    bool Wait(uint32_t timeoutMs) const;
    void Close();
    // Name the threads started from now on give themselves (cut to 15 bytes), so that a
    // debugger and `top -H` tell them apart; empty: the process's name stays.
    void SetName(const std::string& name);
    // Id of the last started thread, 0 without a handle.
    uint32_t GetThreadId() const;

private:
    struct State;
    std::shared_ptr<State> CurrentState() const;

    mutable std::mutex m_lock;  // guards m_state and m_name against pollers on other threads
    std::shared_ptr<State> m_state;
    std::string m_name;
    uint32_t m_threadId = 0;
};

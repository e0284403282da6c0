// Checks that an object that belongs to one thread is used on that thread only. A checker
// binds to the thread that creates it; DetachFromThread lets it bind again to the next
// thread that asks (for an object built on one thread and handed to another before use).
//
//     class CThing {
//         void Use() { DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker); ... }
//         THREAD_CHECKER(m_threadChecker);
//     };
//
// The checks are on when UPDATER_THREAD_CHECKS is 1: Debug builds and builds configured with
// -DUPDATER_THREAD_CHECKS=ON, as the test command's are. Otherwise THREAD_CHECKER declares nothing and the checks compile to nothing, so a
// product build pays neither time nor space. A failed check writes the place to stderr and
// aborts.
//
// Threads: CalledOnValidThread and DetachFromThread may be called from any thread.
#pragma once

#include <atomic>
#include <thread>

#ifndef UPDATER_THREAD_CHECKS
#define UPDATER_THREAD_CHECKS 0
#endif

class CThreadChecker {
public:
    CThreadChecker();
    CThreadChecker(const CThreadChecker&) = delete;
    CThreadChecker& operator=(const CThreadChecker&) = delete;

    // True on the bound thread; an unbound checker binds to the calling thread first.
    bool CalledOnValidThread() const;
    void DetachFromThread();

private:
    mutable std::atomic<std::thread::id> m_owner;
};

// Reports a failed check (file, line and the checker's name) and aborts.
[[noreturn]] void ThreadCheckFailed(const char* file, int line, const char* name);

#if UPDATER_THREAD_CHECKS
#define THREAD_CHECKER(name) CThreadChecker name
#define DCHECK_CALLED_ON_VALID_THREAD(name) \
    ((name).CalledOnValidThread() ? void(0) : ThreadCheckFailed(__FILE__, __LINE__, #name))
#define DETACH_FROM_THREAD(name) (name).DetachFromThread()
#else
#define THREAD_CHECKER(name) static_assert(true, "")
#define DCHECK_CALLED_ON_VALID_THREAD(name) void(0)
#define DETACH_FROM_THREAD(name) void(0)
#endif

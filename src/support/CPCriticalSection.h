// The in-process lock, embedded by value in its owner. Not recursive: a thread never enters
// a section it already holds.
#pragma once

#include <mutex>

class CPCriticalSection {
public:
    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }
    bool TryEnter() { return m_mutex.try_lock(); }

private:
    std::mutex m_mutex;
};

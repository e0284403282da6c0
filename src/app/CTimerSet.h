// Numbered timers in the manner of window timers, kept on the owner's event loop: Set starts
// or restarts one, Kill stops it; a due timer calls onTimeout(id) and keeps running until
// killed. Ids outside the set are ignored. Thread: the owner's (the loop's).
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "app/IEventLoop.h"

class CTimerSet {
public:
    // Becomes loop's timer handler; loop must outlive the set.
    CTimerSet(IEventLoop& loop, std::initializer_list<int> ids,
              const std::function<void(int)>& onTimeout);
    ~CTimerSet();
    CTimerSet(const CTimerSet&) = delete;
    CTimerSet& operator=(const CTimerSet&) = delete;

    // Starts (or restarts) timer id with the interval ms (negative counts as 0), a minimum.
    void Set(int id, int ms);
    void Kill(int id);
    bool IsActive(int id) const;
    void KillAll();

private:
    bool Has(int id) const;

    IEventLoop& m_loop;
    std::vector<int> m_ids;
};

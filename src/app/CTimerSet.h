// Numbered timers in the manner of window timers: one QTimer per id, restarted by Set,
// stopped by Kill; a due timer calls onTimeout(id) and keeps running until killed.
// Ids outside the set are ignored. Thread: the owner's (the QTimers' thread).
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class CTimerSet {
public:
    CTimerSet(QObject* owner, std::initializer_list<int> ids,
              const std::function<void(int)>& onTimeout);
    CTimerSet(const CTimerSet&) = delete;
    CTimerSet& operator=(const CTimerSet&) = delete;

    // Starts (or restarts) timer id with the interval ms (negative counts as 0).
    void Set(int id, int ms);
    void Kill(int id);
    bool IsActive(int id) const;
    void KillAll();

private:
    QTimer* Find(int id) const;

    std::vector<std::pair<int, std::unique_ptr<QTimer>>> m_timers;
};

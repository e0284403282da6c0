// IEventLoop over Qt's event loop of the creating thread. Each timer id is a QTimer of its
// own, made when first started; every interval is kept with Qt's precise timers, since the
// coarse ones may come due up to 5 % early. Posted calls are queued calls on an object of
// this loop, so those still pending when it goes are dropped with it.
//
// Threads: the creating thread owns it (and needs a Qt event loop there); Post from any.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/IEventLoop.h"
#include "support/CThreadChecker.h"

class CQtEventLoop final : public IEventLoop {
public:
    CQtEventLoop() = default;
    ~CQtEventLoop() override;
    CQtEventLoop(const CQtEventLoop&) = delete;
    CQtEventLoop& operator=(const CQtEventLoop&) = delete;

    void SetTimerHandler(std::function<void(int id)> onTimer) override;
    void StartTimer(int id, int ms) override;
    void StopTimer(int id) override;
    bool IsTimerActive(int id) const override;
    void Post(std::function<void()> call) override;
    bool Pump() override;
    bool Wait(int ms) override;

private:
    QTimer* Find(int id) const;

    // Declared first: it goes last, after the timers that deliver through it.
    QObject m_context;
    std::function<void(int)> m_onTimer;
    std::vector<std::pair<int, std::unique_ptr<QTimer>>> m_timers;
    THREAD_CHECKER(m_threadChecker);
};

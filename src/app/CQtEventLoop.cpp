/*
 * Runs timers, posted calls and nested waiting on Qt's event loop. Timers share one handler and
 * are told apart by id, while Post queues its call on m_context, whose thread then runs it. Pump
 * handles what is pending and returns; Wait runs a nested loop for a given time. Both return false
 * when the program is ending, which the caller has to heed.
 */
#include "app/CQtEventLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <algorithm>

namespace {

// Notes a quit request passing by without stopping it.
class QuitWatcher : public QObject {
public:
    bool seen = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Quit) seen = true;
        // False lets the event go on to its receiver, so the quit still takes effect.
        return false;
    }
};

}  // namespace

std::unique_ptr<IEventLoop> MakeEventLoop() { return std::make_unique<CQtEventLoop>(); }

CQtEventLoop::~CQtEventLoop() { DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker); }

void CQtEventLoop::SetTimerHandler(std::function<void(int id)> onTimer) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_onTimer = std::move(onTimer);
}

QTimer* CQtEventLoop::Find(int id) const {
    for (const auto& [timerId, timer] : m_timers)
        if (timerId == id) return timer.get();
    return nullptr;
}

void CQtEventLoop::StartTimer(int id, int ms) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    QTimer* timer = Find(id);
    if (!timer) {
        auto made = std::make_unique<QTimer>();
        made->setTimerType(Qt::PreciseTimer);
        QObject::connect(made.get(), &QTimer::timeout, &m_context, [this, id] {
            // The handler is looked up when the timer fires, so one set later also serves timers
            // already running.
            if (m_onTimer) m_onTimer(id);
        });
        timer = made.get();
        m_timers.emplace_back(id, std::move(made));
    }
    // Starting a running timer begins its interval anew. A negative interval is taken as 0.
    timer->start(std::max(ms, 0));
}

void CQtEventLoop::StopTimer(int id) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (QTimer* timer = Find(id)) timer->stop();
}

bool CQtEventLoop::IsTimerActive(int id) const {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const QTimer* timer = Find(id);
    return timer && timer->isActive();
}

void CQtEventLoop::Post(std::function<void()> call) {
    // Queued even when called on the loop's own thread, so the call never runs inside Post.
    QMetaObject::invokeMethod(&m_context, std::move(call), Qt::QueuedConnection);
}

bool CQtEventLoop::Pump() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return true;
    QuitWatcher watcher;
    app->installEventFilter(&watcher);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    app->removeEventFilter(&watcher);
    // The watcher catches a quit handled during this very call, which closingDown() alone need not
    // show yet.
    return !watcher.seen && !QCoreApplication::closingDown();
}

bool CQtEventLoop::Wait(int ms) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (ms < 0) return true;
    // The end of the program's loop (QCoreApplication::exit) ends every nested loop with it.
    QEventLoop loop;
    QTimer done;
    done.setSingleShot(true);
    done.setTimerType(Qt::PreciseTimer);
    // Stays false when something other than the timer ends the nested loop, and so tells the
    // caller that the wait was cut short.
    bool timeUp = false;
    QObject::connect(&done, &QTimer::timeout, &loop, [&] {
        timeUp = true;
        loop.quit();
    });
    done.start(ms);
    loop.exec();
    return timeUp;
}

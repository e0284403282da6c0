/*
 * Runs one round of Qt event processing under a temporary event filter that records whether a Quit
 * event was delivered.
 */
#include "support/PumpMessages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {
// Notes a quit request passing by without stopping it.
class QuitWatcher : public QObject {
public:
    bool seen = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Quit) seen = true;
        // False lets the event travel on to its receiver.
        return false;
    }
};
}  // namespace

int PumpMessages() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return 1;
    QuitWatcher watcher;
    app->installEventFilter(&watcher);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The watcher lives on this stack frame, so it is detached before returning.
    app->removeEventFilter(&watcher);
    return watcher.seen || QCoreApplication::closingDown() ? 0 : 1;
}

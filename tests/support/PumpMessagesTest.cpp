/*
 * Checks that PumpMessages runs what is queued and returns 1, or 0 once a quit event was waiting.
 */
#include "support/PumpMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

namespace {

TEST(PumpMessages, DispatchesWaitingEventsAndSeesQuit) {
    EXPECT_EQ(PumpMessages(), 1);  // no application yet
    int argc = 1;
    char name[] = "support_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int calls = 0;
    QTimer::singleShot(0, &app, [&] { ++calls; });
    // Queued explicitly: a direct call on this thread would count before the pump ran.
    QMetaObject::invokeMethod(
        &app, [&] { ++calls; }, Qt::QueuedConnection);
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(PumpMessages(), 1);  // nothing waiting: returns without blocking

    QCoreApplication::postEvent(&app, new QEvent(QEvent::Quit));
    EXPECT_EQ(PumpMessages(), 0);
}

}  // namespace

// Window commands that reach the window through the keyboard, whatever has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "app/CUpdaterDlg.h"

namespace {
using Args = std::vector<std::string>;
}  // namespace

// The same key press is tried with two different focused buttons. Qt presses a focused button on
// plain Space, so Alt+Space has to be taken by the window before the button acts on it.
TEST(WindowCommands, AltSpaceOpensTheWindowMenuNotTheFocusedButton) {
    CUpdaterDlg dlg{CCommandLine(Args{"updater", "/ui_test"})};
    dlg.CreateElements();
    dlg.resize(300, 200);
    dlg.show();

    for (QWidget* focus : {static_cast<QWidget*>(dlg.Button(IDC_X_BUTTON)),
                           static_cast<QWidget*>(dlg.Button(IDC_START_BUTTON))}) {
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        focus->setFocus();
        bool menuShown = false;
        // Queued before the key press: if the menu runs an event loop of its own, the timer fires
        // inside it and closes it, so keyClick can return.
        QTimer::singleShot(0, &dlg, [&] {
            if (QWidget* menu = QApplication::activePopupWidget()) {
                menuShown = true;
                menu->close();
            }
        });
        QTest::keyClick(focus, Qt::Key_Space, Qt::AltModifier);
        // Runs the timer here when keyClick returned without an event loop.
        QApplication::processEvents();
        EXPECT_TRUE(menuShown) << focus->objectName().toStdString();
        // The X button was not pressed: nothing closes.
        EXPECT_FALSE(dlg.Controller().IsTimerActive(TIMER_ID_CLOSE))
            << focus->objectName().toStdString();
    }
}

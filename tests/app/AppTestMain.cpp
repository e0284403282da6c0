#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "CTempDir.h"
#include "webview/WebEngineSetup.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine inside the window resets its log in the state folder: keep it private.
    CTempDir state("u_app_state");
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", state.Path().c_str(), 1);
    // The window may hold a notice view: its browser's sandbox off for the superuser.
    PrepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

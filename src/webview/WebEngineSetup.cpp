#include "webview/WebEngineSetup.h"

#include <QByteArray>
#include <QtGlobal>

#include "platform/Desktop.h"

void PrepareWebEngine() {
    if (IsSuperUser() && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArray("1"));
}

// The updater program.
#include <QCoreApplication>
#include <string>
#include <vector>

#include "app/CUpdaterApp.h"
#include "webview/WebEngineSetup.h"

int main(int argc, char** argv) {
    // The toolkit takes its own options out of argv; the switches are read from the original.
    std::vector<std::string> args(argv, argv + argc);
    // Both before the application object: the web view's sandbox (off only for the
    // superuser) and the shared GL contexts it wants.
    PrepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    CUpdaterApp app(argc, argv, std::move(args));
    int code = 0;
    if (app.InitInstance()) code = app.exec();
    return app.ExitInstance(code);
}

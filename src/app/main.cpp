// The updater program.
#include <QCoreApplication>
#include <string>
#include <vector>

#include "app/CUpdaterApp.h"
#include "webview/WebEngineSetup.h"

int main(int argc, char** argv) {
    // The switches are read from the program's own arguments, untouched. The toolkit gets a
    // command line of its own, the program's name alone: it would take options such as
    // -platform, -display or -title out of a client's arguments (and abort on some).
    std::vector<std::string> args(argv, argv + argc);
    std::vector<std::string> toolkitArgs{argc > 0 && argv[0] ? argv[0] : "updater"};
    // Both outlive the application object, which keeps pointers into them.
    std::vector<char*> toolkitArgv;
    toolkitArgv.reserve(toolkitArgs.size() + 1);
    for (std::string& a : toolkitArgs) toolkitArgv.push_back(a.data());
    toolkitArgv.push_back(nullptr);
    int toolkitArgc = int(toolkitArgs.size());
    // Both before the application object: the web view's sandbox (off only for the
    // superuser) and the shared GL contexts it wants.
    PrepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    CUpdaterApp app(toolkitArgc, toolkitArgv.data(), std::move(args));
    int code = 0;
    if (app.InitInstance()) code = app.exec();
    return app.ExitInstance(code);
}

// The updater program.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/BundledFonts.h"
#include "app/CHeadlessApp.h"
#include "app/CProgramOptions.h"
#include "app/CUpdaterApp.h"
#include "app/ExitStatus.h"
#include "platform/Desktop.h"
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

    CProgramOptions options = CProgramOptions::Parse(args);
    options.TakeHeadlessEnv();
    if (options.help) {
        fputs(CProgramOptions::HelpText(toolkitArgs[0]).c_str(), stdout);
        return EXIT_UP_TO_DATE;
    }
    if (options.version) {
        fputs(CProgramOptions::VersionText().c_str(), stdout);
        return EXIT_UP_TO_DATE;
    }
    if (options.headless) {
        // A core application: no display, no platform plugin, no fonts.
        QCoreApplication core(toolkitArgc, toolkitArgv.data());
        QCoreApplication::setApplicationName(QStringLiteral("Updater"));
        CHeadlessApp app(std::move(args), options.json);
        return app.Run();
    }
    if (!platform::HasDisplay()) {
        fprintf(stderr,
                "updater: no display to show the window on (DISPLAY is not set or cannot be "
                "opened); run \"%s --headless\" to update without a window\n",
                toolkitArgs[0].c_str());
        return EXIT_NO_DISPLAY;
    }
    // Before the application object: a bundle's own fonts, the web view's sandbox (off only
    // for the superuser) and the shared GL contexts it wants.
    UseBundledFonts();
    PrepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    CUpdaterApp app(toolkitArgc, toolkitArgv.data(), std::move(args));
    int code = 0;
    if (app.InitInstance()) code = app.exec();
    return app.ExitInstance(code);
}

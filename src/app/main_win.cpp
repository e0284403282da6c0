// The updater program on Windows: the window (CWinUpdaterWindow), or with --headless the
// lines of CHeadlessApp on standard output. Its arguments are read as UTF-16 and kept as
// UTF-8, so a client's Korean parameters reach it whatever the ANSI code page is.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/CHeadlessApp.h"
#include "app/CProgramOptions.h"
#include "app/CWinUpdaterWindow.h"
#include "app/ExitStatus.h"
#include "platform/WinText_win.h"

#include <shellapi.h>

namespace {

std::vector<std::string> ProgramArguments() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {"updater.exe"};
    args.reserve(size_t(count));
    for (int i = 0; i < count; ++i) args.push_back(platform::win::Narrow(wide[i]));
    LocalFree(static_cast<HLOCAL>(wide));
    return args;
}

}  // namespace

int main() {
    // The lines are UTF-8 with '\n' alone, as on Linux: a launcher reads the same bytes, and a
    // console shows the Korean texts.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);

    std::vector<std::string> args = ProgramArguments();
    const std::string program = args.empty() ? "updater.exe" : args[0];
    CProgramOptions options = CProgramOptions::Parse(args);
    options.TakeHeadlessEnv();
    if (options.help) {
        fputs(CProgramOptions::HelpText(program).c_str(), stdout);
        return EXIT_UP_TO_DATE;
    }
    if (options.version) {
        fputs(CProgramOptions::VersionText().c_str(), stdout);
        return EXIT_UP_TO_DATE;
    }
    if (!options.headless) return CWinUpdaterWindow::Run(std::move(args), options.fullCheck);
    CHeadlessApp app(std::move(args), options.json);
    return app.Run();
}

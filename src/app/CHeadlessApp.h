// The updater without a window (--headless): a core application (no display, no toolkit
// platform), the same update controller with a CHeadlessView in place of the window, and
// Ctrl-C / SIGTERM as the confirmed cancel. Main thread.
//
// Signals: the handler only writes the signal's number to a pipe (async-signal-safe); a
// socket notifier on the other end brings it to the event loop, where the controller's
// cancel path runs (the engine stops, its temporary files go, the run ends with 3060).
// SIGPIPE is ignored, so a reader that goes away cannot end the process mid-extraction.
#pragma once

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "support/CCommandLine.h"

class CHeadlessView;
class CUpdateController;
class QSocketNotifier;

class CHeadlessApp : public QCoreApplication {
    Q_OBJECT
public:
    // argc/argv as for CUpdaterApp; args are the program's arguments as started.
    CHeadlessApp(int& argc, char** argv, std::vector<std::string> args, bool json);
    ~CHeadlessApp() override;

    // Runs the update to its end; returns the exit status (ExitStatus).
    int Run();

private:
    void InstallSignals();
    void OnSignal();

    CCommandLine m_cmd;
    bool m_json;
    std::unique_ptr<CHeadlessView> m_view;
    std::unique_ptr<CUpdateController> m_controller;
    std::unique_ptr<QSocketNotifier> m_signals;
};

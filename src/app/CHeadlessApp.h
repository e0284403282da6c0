// The updater without a window (--headless): the same update controller with a CHeadlessView
// in place of the window, on the program's event loop (ProgramLoop.h: Qt's core loop on
// Linux, no display, no toolkit platform; the Win32 message loop on Windows), and the
// platform's interrupts (CHeadlessSignals: Ctrl-C, SIGTERM, a closed console) as the
// confirmed cancel: the engine stops, its temporary files go, the run ends with 3060.
// Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/CCommandLine.h"

class CHeadlessSignals;
class CHeadlessView;
class CUpdateController;
class IEventLoop;

class CHeadlessApp {
public:
    // args are the program's arguments as started (UTF-8). On Linux a QCoreApplication must
    // exist while the object lives.
    CHeadlessApp(std::vector<std::string> args, bool json);
    ~CHeadlessApp();
    CHeadlessApp(const CHeadlessApp&) = delete;
    CHeadlessApp& operator=(const CHeadlessApp&) = delete;

    // Runs the update to its end; returns the exit status (ExitStatus).
    int Run();

private:
    void OnSignal(const char* name);

    CCommandLine m_cmd;
    bool m_json;
    std::unique_ptr<CHeadlessView> m_view;
    // The main thread's loop the interrupts are posted to (the controller has its own).
    std::unique_ptr<IEventLoop> m_loop;
    std::unique_ptr<CUpdateController> m_controller;
    std::unique_ptr<CHeadlessSignals> m_signals;
};

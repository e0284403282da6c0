// The windowed updater on Windows: the update controller driving the Win32 view
// (CUpdaterDlgWin). It reads u_client.ini's [main] section, makes the window as the Qt
// window's start-up does (with its log lines), gives the buttons' commands to the controller
// and opens the homepage.
//
// Thread: the window's thread only; view and controller belong to it. Errors: Create is false
// when no window can be made (the controller then has nothing to show its work with).
#pragma once

#include <memory>
#include <string>
#include <vector>

// Before <windows.h> (through the view), whose macros would meet its constants' names.
#include "support/PathUtils.h"

#include "app/CUpdateController.h"
#include "app/CUpdaterDlgWin.h"
#include "support/CClientConfig.h"
#include "support/CCommandLine.h"

class CWinUpdaterWindow {
public:
    // configPath: u_client.ini (read here for the notice view, which sizes the window).
    // loop: the controller's event loop.
    CWinUpdaterWindow(const CCommandLine& cmd, const std::string& configPath,
                      std::unique_ptr<IEventLoop> loop = MakeEventLoop());
    ~CWinUpdaterWindow();
    CWinUpdaterWindow(const CWinUpdaterWindow&) = delete;
    CWinUpdaterWindow& operator=(const CWinUpdaterWindow&) = delete;

    // The windowed program: a console made for it alone let go, the checks before the window
    // (sockets, the protected folder, each with its message box), the window from the program
    // folder's u_client.ini, the message loop until the window ends. Returns the exit status
    // (ExitStatus).
    static int Run(std::vector<std::string> args, bool fullCheck);

    // Configures the controller, makes the window, shows it unless noupdate_noshow says
    // otherwise, and starts the notice timer and the controller's first timer.
    bool Create();
    CUpdaterDlgWin& View() { return m_view; }
    CUpdateController& Controller() { return m_controller; }
    // A button's (or closing's) command, as the window gives it.
    void OnCommand(int id);

private:
    std::string m_configPath;
    MainSection m_main;
    CUpdaterDlgWin m_view;  // before the controller, which shows its work in it
    CUpdateController m_controller;
    THREAD_CHECKER(m_threadChecker);
};

#include "app/CHeadlessApp.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/CHeadlessSignals.h"
#include "app/CHeadlessView.h"
#include "app/CProgramOptions.h"
#include "app/CUpdateController.h"
#include "app/ExitStatus.h"
#include "app/IEventLoop.h"
#include "app/ProgramLoop.h"
#include "platform/FileSystem.h"
#include "platform/Network.h"
#include "support/CClientConfig.h"
#include "support/PathUtils.h"

CHeadlessApp::CHeadlessApp(std::vector<std::string> args, bool json)
    : m_cmd(std::move(args)),
      m_json(json),
      m_view(std::make_unique<CHeadlessView>(stdout, json, [] { QuitProgramLoop(); })) {}

CHeadlessApp::~CHeadlessApp() {
    // The controller (and with it the engine's threads) goes before the view it writes to.
    m_controller.reset();
    m_signals.reset();
}

void CHeadlessApp::OnSignal(const char* name) {
    m_view->WriteSignal(name);
    if (m_controller) m_controller->CancelConfirmed();
}

int CHeadlessApp::Run() {
    if (!platform::SocketStartup()) {
        m_view->ShowMessage("소켓 초기화에 실패하였습니다. : AfxSocketInit()", false);
        m_view->WriteExit(EXIT_UPDATE_FAILED, 0);
        return EXIT_UPDATE_FAILED;
    }
    SetCurrentDir(GetProgramDirectory());
    if (m_cmd.IsUiTest()) {
        // Nothing runs by itself in that mode, and there is no window to test.
        fprintf(stderr, "updater: /ui_test needs the window; --headless runs an update\n");
        return EXIT_BAD_CONFIG;
    }
    if (platform::GetFileAttributesA("자동업데이트보호폴더.txt") !=
        platform::INVALID_FILE_ATTRIBUTES) {
        m_view->ShowMessage("자동 업데이트가 보호되는 폴더입니다.", false);
        m_view->WriteExit(EXIT_PROTECTED_FOLDER, 0);
        return EXIT_PROTECTED_FOLDER;
    }
    m_loop = MakeEventLoop();
    m_signals = std::make_unique<CHeadlessSignals>(
        *m_loop, [this](const char* name) { OnSignal(name); });
    m_controller = std::make_unique<CUpdateController>(m_cmd, *m_view);
    CUpdateController& c = *m_controller;
    // The window's start-up, without the window: configuration, then the first timer.
    const std::string path = GetProgramDirectory() + "u_client.ini";
    c.Configure(path, CClientConfig(path).ReadMainSection());
    c.SetCloseWhenIdle(true);
    c.SetHandOverMode(m_json ? "json" : "1");
    c.SetFullCheck(CProgramOptions::Parse(m_cmd.GetArgs()).fullCheck);
    // Standard output is this program's lines alone: the client's goes to standard error,
    // and with JSON lines (read by a launcher) nowhere.
    c.SetProgramOutput(m_json ? platform::ChildOutput::Discard
                              : platform::ChildOutput::ToStandardError);
    c.Log("CHeadlessApp::Run : headless (config:%s)", path.c_str());
    // No window to show, paint or close: the window's delays (2 s before the first step,
    // then 200 ms and 100 ms) have nothing to wait for.
    c.SetWindowDelays(false);
    c.SetTimer(TIMER_ID_FIRST, 2000);
    RunProgramLoop();
    // The run's last report may still be on its way after a cancel: its code is the one to
    // tell (bounded; the engine's destructor waits for its threads in any case).
    for (int i = 0; i < 50 && c.Engine().GetRunning() == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int status = c.GetExitStatus();
    m_view->WriteExit(status, c.Engine().GetLastError());
    m_signals->Finished();
    return status;
}

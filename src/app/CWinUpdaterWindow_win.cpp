/*
 * Runs the windowed updater from its start-up checks to its exit status. Run makes the object,
 * calls Create and then pumps messages until the view posts the quit message. Clicks in the view
 * come to OnCommand, which turns them into calls on the controller or opens the homepage, and the
 * controller shows its work in the view.
 */
#include "app/CWinUpdaterWindow.h"

#include "app/ExitStatus.h"
#include "platform/Network.h"
#include "platform/WinText_win.h"
#include "support/PathUtils.h"

namespace {

void Tell(const char* text) {
    MessageBoxW(nullptr, platform::win::Widen(text).c_str(), L"Updater", MB_OK);
}

}  // namespace

int CWinUpdaterWindow::Run(std::vector<std::string> args, bool fullCheck) {
    const CCommandLine cmd(std::move(args));
    // A console the system made for this program alone (started from a launcher, not from a
    // command prompt) would stay open beside the window: it goes.
    DWORD attached[2] = {};
    // The count is 1 when this process alone uses the console; 0, when there is none, leaves
    // things as they are.
    if (GetConsoleProcessList(attached, 2) == 1) FreeConsole();
    if (!platform::SocketStartup()) {
        Tell("소켓 초기화에 실패하였습니다. : AfxSocketInit()");
        return EXIT_UPDATE_FAILED;
    }
    // Must come before the marker file is looked up, since its name is relative to the current
    // directory.
    SetCurrentDir(GetProgramDirectory());
    if (!cmd.IsUiTest() &&
        GetFileAttributesW(platform::win::Widen("자동업데이트보호폴더.txt").c_str()) !=
            INVALID_FILE_ATTRIBUTES) {
        Tell("자동 업데이트가 보호되는 폴더입니다.");
        return EXIT_PROTECTED_FOLDER;
    }
    CWinUpdaterWindow window(cmd, GetProgramDirectory() + "u_client.ini");
    window.Controller().SetFullCheck(fullCheck);
    if (!window.Create()) return EXIT_NO_DISPLAY;
    // Until the window's Close posts the end (a WM_QUIT taken by a nested wait is put back).
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // GetMessageW gives 0 for WM_QUIT but -1 on an error, when msg is no quit message and the run
    // counts as failed. Close posts code 0, so the controller's status is returned.
    const int code = msg.message == WM_QUIT ? int(msg.wParam) : EXIT_UPDATE_FAILED;
    return code != 0 ? code : window.Controller().GetExitStatus();
}

// m_main must be read before m_view is made, whose notice flag comes from it.
CWinUpdaterWindow::CWinUpdaterWindow(const CCommandLine& cmd, const std::string& configPath,
                                     std::unique_ptr<IEventLoop> loop)
    : m_configPath(configPath),
      m_main(CClientConfig(configPath).ReadMainSection()),
      m_view(m_main.noticeShow == 1),
      m_controller(cmd, m_view, std::move(loop)) {
    m_view.SetUiTest(m_controller.IsUiTest());
    m_view.SetCommandHandler([this](int id) { OnCommand(id); });
}

CWinUpdaterWindow::~CWinUpdaterWindow() { DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker); }

bool CWinUpdaterWindow::Create() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // The Qt window's start-up lines, in its order.
    m_controller.Log("CUpdaterDlg::OnInitDialog() -1-");
    m_controller.Log("CUpdaterDlg::OnInitDialog() -2-");
    m_controller.Log("CUpdaterDlg::OnInitDialog() -3-");
    m_controller.Configure(m_configPath, m_main);
    m_view.SetSkin(m_configPath, m_main);
    if (!m_view.Create(m_controller.GetTitle())) return false;
    if (m_main.noticeShow == 1) m_view.SetNoticeUrl(m_main.noticeUrl);
    m_view.SetTimer(TIMER_ID_NOTICE, 50);
    if (m_controller.IsUiTest()) {
        ShowWindow(m_view.Window(), SW_SHOWNORMAL);
    } else {
        m_view.EnableControls(false);
        // A window left hidden here can still appear later, when the view's RunStarted gets a
        // count above 0.
        if (m_main.noupdateNoshow == 0) ShowWindow(m_view.Window(), SW_SHOWNORMAL);
        m_controller.SetTimer(TIMER_ID_FIRST, 2000);
    }
    m_controller.Log("CUpdaterDlg::OnInitDialog() -4-");
    return true;
}

void CWinUpdaterWindow::OnCommand(int id) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // Clicks that arrive while the controller is closing are dropped, so none starts new work
    // then.
    if (m_controller.IsClosing()) return;
    switch (id) {
        case IDC_START_BUTTON:
            m_controller.RunClient();
            break;
        case IDC_FILE_CHECK_BUTTON:
            m_controller.StartFileCheck();
            break;
        case IDC_OPTION_BUTTON:
            m_controller.RunOption();
            break;
        case IDC_HOMEPAGE_BUTTON:
            // Read at each click; a missing entry gives an empty address, which Open ignores.
            m_view.Open(
                CClientConfig(m_controller.GetConfigPath()).ReadString("main", "homepage", ""));
            break;
        case IDC_X_BUTTON:
        case IDCANCEL_BUTTON:
            m_controller.Cancel();
            break;
        default:
            break;
    }
}

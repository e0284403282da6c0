#include "app/CUpdaterApp.h"

#include "app/CUpdaterDlg.h"
#include "app/ExitStatus.h"
#include "platform/Desktop.h"
#include "platform/FileSystem.h"
#include "platform/Network.h"
#include "support/PathUtils.h"
#include "webview/WebEngineSetup.h"

CUpdaterApp::CUpdaterApp(int& argc, char** argv, std::vector<std::string> args)
    : QApplication(argc, argv), m_cmd(std::move(args)) {
    // Also the class part of the window's WM_CLASS, by which a second copy finds this one.
    setApplicationName(QStringLiteral("Updater"));
    // Message boxes may show while the main window is hidden; only the close timer ends the
    // program.
    setQuitOnLastWindowClosed(false);
    // The window speaks Korean: so do the message boxes' buttons and the notice view.
    InstallKoreanTranslations();
}

CUpdaterApp::~CUpdaterApp() { delete m_pMainDlg; }

bool CUpdaterApp::InitInstance() {
    if (!platform::SocketStartup()) {
        platform::MessageBox(nullptr, "소켓 초기화에 실패하였습니다. : AfxSocketInit()", "",
                             platform::MB_OK);
        m_initStatus = EXIT_UPDATE_FAILED;
        return false;
    }
    SetCurrentDir(GetProgramDirectory());
    if (!m_cmd.IsUiTest() && platform::GetFileAttributesA("자동업데이트보호폴더.txt") !=
                                 platform::INVALID_FILE_ATTRIBUTES) {
        platform::MessageBox(nullptr, "자동 업데이트가 보호되는 폴더입니다.", "", platform::MB_OK);
        m_initStatus = EXIT_PROTECTED_FOLDER;
        return false;
    }
    m_pMainDlg = new CUpdaterDlg(m_cmd);
    m_pMainDlg->Create();
    return true;
}

int CUpdaterApp::ExitInstance(int exitCode) {
    int status = m_initStatus != 0 ? m_initStatus : exitCode;
    if (m_pMainDlg && exitCode == 0) status = m_pMainDlg->Controller().GetExitStatus();
    delete m_pMainDlg;
    m_pMainDlg = nullptr;
    return status;
}

// The windowed updater on Windows under Wine, driven by its controller: the start-up lines and
// what the window shows and enables by mode, the buttons' commands reaching the controller,
// the state text, controls and flash timer after a failed run, and the second copy's question.
#include "app/CWinUpdaterWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CTempCurrentDir.h"
#include "ControllerLog.h"
#include "WinMessageBoxes.h"
#include "app/ExitStatus.h"
#include "support/CPSingleInstance.h"

namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

class WinUpdaterWindowTest : public ::testing::Test {
protected:
    CTempCurrentDir dir{"u_winwindow"};
    std::vector<std::string> opened;

    std::unique_ptr<CWinUpdaterWindow> MakeWindow(const std::string& mainLines,
                                                  const Args& args = {"updater"}) {
        const std::string config = dir.Path() + "/u_client.ini";
        std::ofstream(config, std::ios::binary) << "[main]\nname=client\n" << mainLines;
        auto window = std::make_unique<CWinUpdaterWindow>(CCommandLine(args), config);
        window->View().SetOpener([this](const std::string& address) { opened.push_back(address); });
        window->Controller().SetConnectivity([] { return true; }, [](int) {});
        // A log of its own: the other test programs running beside write theirs.
        window->Controller().Engine().m_log.SetName(dir.Path() + "/u_log");
        return window;
    }
};

bool Enabled(CUpdaterDlgWin& view, int id) {
    for (size_t i = 0; i < CUpdaterDlgWin::kButtonSlots.size(); ++i)
        if (CUpdaterDlgWin::kButtonSlots[i].id == id)
            return IsWindowEnabled(view.Button(i).Window()) != FALSE;
    return false;
}

void Click(CUpdaterDlgWin& view, int id) {
    for (size_t i = 0; i < CUpdaterDlgWin::kButtonSlots.size(); ++i)
        if (CUpdaterDlgWin::kButtonSlots[i].id == id)
            SendMessageW(view.Window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(view.Button(i).Window()));
}

}  // namespace

TEST_F(WinUpdaterWindowTest, StartUpByMode) {
    // UI test mode: shown, buttons usable, no single-instance check; noupdate_noshow=1 keeps
    // an ordinary window hidden until a run has items.
    const struct {
        Args args;
        const char* mainLines;
        bool uiTest;
        bool visible;
    } cases[] = {{{"updater"}, "", false, true},
                 {{"updater", "--x=/ui_test"}, "", true, true},
                 {{"updater"}, "noupdate_noshow=1\n", false, false}};
    for (const auto& c : cases) {
        auto w = MakeWindow(c.mainLines, c.args);
        w->Controller().Engine().m_log.Delete();
        ASSERT_TRUE(w->Create());
        EXPECT_EQ(ControllerLog(w->Controller()),
                  (Lines{"CUpdaterDlg::OnInitDialog() -1-", "CUpdaterDlg::OnInitDialog() -2-",
                         "CUpdaterDlg::OnInitDialog() -3-", "CUpdaterDlg::OnInitDialog() -4-"}));
        EXPECT_EQ(IsWindowVisible(w->View().Window()) != FALSE, c.visible) << c.mainLines;
        EXPECT_EQ(w->View().Text(0).Text(), "client -" + std::string(35, ' '));
        EXPECT_TRUE(w->View().IsTimerActive(TIMER_ID_NOTICE));
        EXPECT_EQ(w->Controller().IsTimerActive(TIMER_ID_FIRST), !c.uiTest);
        for (int id : {IDC_START_BUTTON, IDC_OPTION_BUTTON, IDC_FILE_CHECK_BUTTON})
            EXPECT_EQ(Enabled(w->View(), id), c.uiTest) << id;
        EXPECT_TRUE(Enabled(w->View(), IDC_X_BUTTON));
        EXPECT_TRUE(Enabled(w->View(), IDCANCEL_BUTTON));
        w->Controller().KillTimer(TIMER_ID_FIRST);
    }
}

TEST_F(WinUpdaterWindowTest, ButtonsAndClosingReachTheController) {
    // Each command on a fresh idle window: what it starts.
    const struct {
        int id;  // 0: the window is closed (Alt+F4, the window menu)
        int timer;
    } cases[] = {{IDC_X_BUTTON, TIMER_ID_CLOSE},
                 {IDCANCEL_BUTTON, TIMER_ID_CLOSE},
                 {0, TIMER_ID_CLOSE},
                 {IDC_FILE_CHECK_BUTTON, TIME_ID_UPDATE_CRCCHECK}};
    for (const auto& c : cases) {
        auto w = MakeWindow("homepage=http://127.0.0.1:1/home\n", {"updater", "/ui_test"});
        ASSERT_TRUE(w->Create());
        if (c.id == 0)
            SendMessageW(w->View().Window(), WM_CLOSE, 0, 0);
        else
            Click(w->View(), c.id);
        EXPECT_TRUE(w->Controller().IsTimerActive(c.timer)) << c.id;
        if (c.timer == TIMER_ID_CLOSE) {
            w->Controller().OnTimer(TIMER_ID_CLOSE);
            EXPECT_TRUE(w->View().IsClosed());
            EXPECT_FALSE(IsWindowVisible(w->View().Window()));
            MSG quit;
            EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        }
        w->Controller().KillTimer(c.timer);
    }
    auto w = MakeWindow("homepage=http://127.0.0.1:1/home\n", {"updater", "/ui_test"});
    ASSERT_TRUE(w->Create());
    Click(w->View(), IDC_HOMEPAGE_BUTTON);
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:1/home"});
}

TEST_F(WinUpdaterWindowTest, AFailedCreationIsShownAndTheCommandsComeBack) {
    auto w = MakeWindow("");
    ASSERT_TRUE(w->Create());
    w->Controller().KillTimer(TIMER_ID_FIRST);
    EXPECT_FALSE(Enabled(w->View(), IDC_FILE_CHECK_BUTTON));
    // The system's own activation of the new window comes first (late on a loaded machine), so
    // it cannot arrive in the state line's pump below and undo the deactivation.
    for (const ULONGLONG until = GetTickCount64() + 1000; GetTickCount64() < until; Sleep(5)) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    SendMessageW(w->View().Window(), WM_ACTIVATEAPP, FALSE, 0);  // another program is active
    w->Controller().OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK);        // no u_dat.dat here
    EXPECT_EQ(w->View().Text(1).Text(), "업데이트 생성이 실패하였습니다. (코드:1010)");
    for (int id : {IDC_START_BUTTON, IDC_FILE_CHECK_BUTTON, IDC_X_BUTTON})
        EXPECT_TRUE(Enabled(w->View(), id)) << id;
    // Enabled while another program is active: the window flashes until the updater is.
    EXPECT_TRUE(w->View().IsTimerActive(TIMER_ID_FLASH));
    SendMessageW(w->View().Window(), WM_ACTIVATEAPP, TRUE, 0);
    EXPECT_FALSE(w->View().IsTimerActive(TIMER_ID_FLASH));
}

TEST_F(WinUpdaterWindowTest, ASecondCopyAsksThenLeavesTheFirstRunningAndActivatesIt) {
    // A name of this process's own: the window search covers every process.
    const std::string name = "client" + std::to_string(GetCurrentProcessId());
    auto w = MakeWindow("name=" + name + "\n", {"updater"});
    ASSERT_TRUE(w->Create());
    const std::string title = w->Controller().GetTitle();
    CUpdaterDlgWin first;  // the running copy's window, and its guard
    ASSERT_TRUE(first.Create(title));
    CPSingleInstance guard;
    ASSERT_EQ(guard.Create(nullptr), 1);

    w->Controller().KillTimer(TIMER_ID_FIRST);
    BoxAnswerer answer(std::wstring(title.begin(), title.end()), IDCANCEL);
    w->Controller().OnTimer(TIMER_ID_FIRST);
    EXPECT_EQ(answer.Text(),
              L"\uD504\uB85C\uADF8\uB7A8\uC774 \uC911\uBCF5\uC2E4\uD589\uB418\uC5C8\uC2B5\uB2C8"
              L"\uB2E4.\r\n\r\n\uC2E4\uD589\uC911\uC778 \uD504\uB85C\uADF8\uB7A8\uC744 \uAC15"
              L"\uC81C \uC885\uB8CC\uD558\uC2DC\uACA0\uC2B5\uB2C8\uAE4C?");
    EXPECT_EQ(w->Controller().GetExitStatus(), EXIT_OTHER_COPY);
    EXPECT_TRUE(w->Controller().IsTimerActive(TIMER_ID_CLOSE));
    EXPECT_FALSE(w->Controller().IsTimerActive(TIME_ID_UPDATE_NOT_CRCCHECK));  // no run
    // Its own window was renamed for the search; the first copy's keeps its title.
    wchar_t text[128] = {};
    GetWindowTextW(first.Window(), text, 128);
    EXPECT_EQ(std::wstring(text), std::wstring(title.begin(), title.end()));
    w->Controller().KillTimer(TIMER_ID_CLOSE);
}

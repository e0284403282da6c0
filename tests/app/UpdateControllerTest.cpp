// The window's controller with the real engine and no server: timer 104's creation failures,
// one run at a time, the retry of a failed run and the self-update guard after a successful
// one. Offscreen; the log is read back for the window's own lines.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "CTempDir.h"
#include "ControllerLog.h"
#include "TestUtil.h"
#include "app/CProgramOptions.h"
#include "app/CQtEventLoop.h"
#include "app/CUpdateController.h"
#include "app/CUpdaterDlg.h"
#include "platform/Desktop.h"
#include "platform/FileSystem.h"
#include "platform/Network.h"
#include "platform/ThreadName.h"
#include "skin/CMWnd.h"
#include "support/CPRegistry.h"
#include "support/CPSingleInstance.h"
#include "support/PathUtils.h"

namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

constexpr char kTimer[] = "CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) ";

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Restores the current directory, which the timers and the hand-over rely on.
// The end of a run from another thread, as the engine reports it, while this thread's loop
// runs: the report waits until the end is handled here.
void EndFromThread(CEngineReports& reports) {
    std::atomic<bool> done{false};
    std::thread engine([&] {
        reports.OnEndUpdate(1);
        done = true;
    });
    while (!done) {
        QApplication::processEvents();
        QThread::msleep(1);
    }
    engine.join();
}

class CurrentDirGuard {
public:
    CurrentDirGuard() : m_saved(GetCurrentDir()) {}
    ~CurrentDirGuard() { SetCurrentDir(m_saved); }

private:
    std::string m_saved;
};

size_t Count(const Lines& lines, const std::string& message) {
    return size_t(std::count(lines.begin(), lines.end(), message));
}

class UpdateControllerTest : public ::testing::Test {
protected:
    CTempDir dir{"u_app_ctl"};
    CurrentDirGuard cwd;

    // A window loaded from a configuration with the given [main] lines.
    std::unique_ptr<CUpdaterDlg> MakeWindow(const std::string& mainLines) {
        WriteText(dir / "u_client.ini", "[main]\n" + mainLines);
        auto dlg = std::make_unique<CUpdaterDlg>(CCommandLine(Args{"updater"}));
        dlg->CreateElements();
        dlg->LoadClientConfig(dir / "u_client.ini");
        return dlg;
    }

    // The window's own log lines so far, without level and time.
    static Lines WindowLog(CUpdaterDlg& dlg) { return ControllerLog(dlg.Controller()); }

    // Lets queued reports reach the window until the state text is want (bounded).
    static bool WaitForState(CUpdaterDlg& dlg, const std::string& want) {
        for (int i = 0; i < 1000 && dlg.StateText().GetText() != want; ++i) {
            QApplication::processEvents();
            QThread::msleep(10);
        }
        return dlg.StateText().GetText() == want;
    }
};

}  // namespace

TEST_F(UpdateControllerTest, InitialisationSchedulesByMode) {
    // UI test mode: shown, buttons usable, no single-instance check, no run.
    const struct {
        Args args;
        bool uiTest;
    } cases[] = {{{"updater"}, false}, {{"updater", "--x=/ui_test"}, true}};
    for (const auto& c : cases) {
        CUpdaterDlg dlg{CCommandLine(c.args)};
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(WindowLog(dlg),
                  (Lines{"CUpdaterDlg::OnInitDialog() -1-", "CUpdaterDlg::OnInitDialog() -2-",
                         "CUpdaterDlg::OnInitDialog() -3-", "CUpdaterDlg::OnInitDialog() -4-"}));
        EXPECT_EQ(g_pUpdaterDlg, &dlg);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(dlg.IsTimerActive(TIMER_ID_NOTICE));
        EXPECT_EQ(dlg.Controller().IsTimerActive(TIMER_ID_FIRST), !c.uiTest);
        for (int id : {IDC_START_BUTTON, IDC_OPTION_BUTTON, IDC_FILE_CHECK_BUTTON})
            EXPECT_EQ(dlg.Button(id)->isEnabled(), c.uiTest) << id;
        EXPECT_TRUE(dlg.Button(IDC_X_BUTTON)->isEnabled());
        EXPECT_TRUE(dlg.Button(IDCANCEL_BUTTON)->isEnabled());
        dlg.Controller().KillTimer(TIMER_ID_FIRST);
    }
}

TEST_F(UpdateControllerTest, CreationFailureWithAndWithoutAnUpdateName) {
    // No local item list: Create() fails with 1010; only a non-empty update_name goes on to
    // Create(url, url2, name), which fails with 1020 without mirror addresses.
    // Beside the state text, one line names what failed.
    const struct {
        const char* mainLines;
        int code;
        const char* failure;
    } cases[] = {{"", 1010, "local item list failed: u_dat.dat: missing or unreadable (code 1010)"},
                 {"update_name=demo\n", 1020, "no mirror delivered a version file (code 1020)"}};
    const int up = platform::InternetGetConnectedState() ? 1 : 0;
    for (const auto& c : cases) {
        auto dlg = MakeWindow(c.mainLines);
        dlg->Controller().OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK);

        const std::string failed =
            "업데이트 생성이 실패하였습니다. (코드:" + std::to_string(c.code) + ")";
        Lines want{std::string(kTimer) + "-1-", std::string(kTimer) + "-2- " + std::to_string(up)};
        if (!up) want.push_back(std::string(kTimer) + "-3- 0");
        want.push_back("CUpdaterDlg::SetStateText : 업데이트를 생성합니다.");
        want.push_back(std::string(kTimer) + "-4- " + GetProgramDirectory() + ":" +
                       platform::GetCurrentDirectoryA());
        want.push_back(std::string(kTimer) + "( bRtn == FALSE ) -1-");
        want.push_back(std::string("CUpdaterDlg::Failure : ") + c.failure);
        want.push_back("CUpdaterDlg::SetStateText : " + failed);
        EXPECT_EQ(WindowLog(*dlg), want) << c.code;
        EXPECT_EQ(dlg->StateText().GetText(), failed);
        EXPECT_TRUE(dlg->Button(IDC_FILE_CHECK_BUTTON)->isEnabled());
        EXPECT_FALSE(
            dlg->Controller().IsTimerActive(TIME_ID_UPDATE_NOT_CRCCHECK));  // never retried
    }
}

TEST_F(UpdateControllerTest, AnUpdateTimerDuringAPreparationIsIgnored) {
    auto dlg = MakeWindow("");
    // Comes due inside the first handler's waits, as a file check pressed then would.
    QMetaObject::invokeMethod(
        dlg.get(), [&] { dlg->Controller().OnTimer(TIME_ID_UPDATE_CRCCHECK); },
        Qt::QueuedConnection);
    dlg->Controller().OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK);
    const Lines log = WindowLog(*dlg);
    EXPECT_EQ(Count(log, std::string(kTimer) + "-1-"), 2u);
    EXPECT_EQ(Count(log, std::string(kTimer) + ": busy"), 1u);
    EXPECT_EQ(Count(log, std::string(kTimer) + "( bRtn == FALSE ) -1-"), 1u);
}

TEST_F(UpdateControllerTest, FailedRunIsRetriedThenReported) {
    // Without mirrors every run ends with 3010; retry_count 1 gives one retry.
    auto dlg = MakeWindow("retry_count=1\nretry_delay=0\n");
    SetCurrentDir(dir.Path());
    ASSERT_EQ(dlg->Controller().Engine().Update(0), 1);
    ASSERT_TRUE(WaitForState(*dlg, "업데이트를 재시도 합니다. (0,코드:3010)"));
    EXPECT_EQ(dlg->Controller().GetRetryCount(), 0);
    EXPECT_TRUE(dlg->Controller().IsTimerActive(TIME_ID_UPDATE_NOT_CRCCHECK));
    dlg->Controller().KillTimer(TIME_ID_UPDATE_NOT_CRCCHECK);

    ASSERT_EQ(dlg->Controller().Engine().Update(0), 1);
    ASSERT_TRUE(WaitForState(*dlg, "업데이트가 실패하였습니다. (코드:3010)"));
    EXPECT_FALSE(dlg->Controller().IsTimerActive(TIME_ID_UPDATE_NOT_CRCCHECK));
    EXPECT_TRUE(dlg->Button(IDC_START_BUTTON)->isEnabled());
    const Lines log = WindowLog(*dlg);
    EXPECT_EQ(Count(log, "CUpdaterDlg::OnEndUpdate(FALSE) -1-"), 2u);
    EXPECT_EQ(Count(log, "CUpdaterDlg::OnEndUpdate(FALSE) -2-"), 1u);
}

TEST_F(UpdateControllerTest, HandOverGuardReadsLastChangeAsSigned) {
    SetCurrentDir(dir.Path());
    WriteText(dir / "u_client.tmp", "new updater");
    const int64_t now = int64_t(std::time(nullptr));
    const struct {
        const char* label;
        bool present;
        uint32_t lastChange;
        bool handOver;
    } cases[] = {
        {"missing", false, 0, true},
        {"two minutes ago", true, uint32_t(now - 120), true},
        {"half a minute ago", true, uint32_t(now - 30), false},
        {"in the future", true, uint32_t(now + 3600), false},
        {"-1 read as signed", true, 0xFFFFFFFFu, true},
        {"most negative", true, 0x80000000u, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A title of its own per case: the guard is kept per window title.
        auto dlg = MakeWindow("name=guard" + std::to_string(++n) + "\nauto_close=0\n");
        const CPRegistry registry("PelmorUpdate", "SOFTWARE", HKEY_LOCAL_MACHINE);
        const char* key = dlg->GetWindowTitle().c_str();
        if (c.present) {
            ASSERT_EQ(registry.WriteDword(key, "LastChange", c.lastChange), 1);
        }

        EndFromThread(dlg->Controller().Reports());
        ASSERT_TRUE(WaitForState(*dlg, "업데이트가 완료되었습니다.")) << c.label;
        // The hand-over closes the updater; an ordinary success with auto_close 0 does not.
        EXPECT_EQ(dlg->Controller().IsTimerActive(TIMER_ID_CLOSE) || dlg->IsClosing(), c.handOver)
            << c.label;
        const uint32_t stored = registry.ReadDword(key, "LastChange", 0);
        if (c.handOver) {
            EXPECT_LE(std::abs(int64_t(stored) - int64_t(uint32_t(now))), 5) << c.label;
        } else {
            EXPECT_EQ(stored, c.lastChange) << c.label;
        }
    }
}

TEST_F(UpdateControllerTest, HandOverGuardHoldsForLongKoreanTitles) {
    // 30 Korean letters: the title's stored key is longer than a plain file name may be.
    SetCurrentDir(dir.Path());
    std::string name;
    for (int i = 0; i < 30; ++i) name += "\xEA\xB2\x8C";  // 게
    for (int run = 1; run <= 2; ++run) {
        WriteText(dir / "u_client.tmp", "new updater");
        auto dlg = MakeWindow("name=" + name + "\nauto_close=0\n");
        EndFromThread(dlg->Controller().Reports());
        ASSERT_TRUE(WaitForState(*dlg, "업데이트가 완료되었습니다.")) << run;
        // The first run hands over; the second, within 60 s, must not start the changer again.
        EXPECT_EQ(dlg->Controller().IsTimerActive(TIMER_ID_CLOSE) || dlg->IsClosing(), run == 1)
            << run;
    }
}

namespace {

// A view without any widget: records what the controller shows.
class RecordingView : public IUpdateView {
public:
    Lines states;
    std::vector<bool> enables;
    Lines messages;
    std::vector<int> runs;
    ProgressDisplay progress;
    int closes = 0;

    void SetStateText(const std::string& text) override { states.push_back(text); }
    void ShowProgress(const ProgressDisplay& p) override { progress = p; }
    void ShowFailure(const UpdateFailure&, int) override {}
    void EnableControls(bool enable) override { enables.push_back(enable); }
    void RunStarted(int totalCount) override { runs.push_back(totalCount); }
    int ShowMessage(const std::string& text, bool) override {
        messages.push_back(text);
        return platform::IDOK;
    }
    uint64_t FindOtherInstance() override { return 0; }
    void ActivateOtherInstance(uint64_t) override {}
    void Close() override { ++closes; }
};

class WindowlessControllerTest : public ::testing::Test {
protected:
    CTempDir dir{"u_app_headless"};
    CurrentDirGuard cwd;
    RecordingView view;
    CUpdateController controller{CCommandLine(Args{"updater"}), view};

    void Configure(const std::string& mainLines) {
        WriteText(dir / "u_client.ini", "[main]\n" + mainLines);
        controller.Configure(dir / "u_client.ini",
                             CClientConfig(dir / "u_client.ini").ReadMainSection());
    }
    bool WaitForState(const std::string& want) {
        for (int i = 0; i < 1000 && (view.states.empty() || view.states.back() != want); ++i) {
            QApplication::processEvents();
            QThread::msleep(10);
        }
        return !view.states.empty() && view.states.back() == want;
    }
};

}  // namespace

TEST_F(WindowlessControllerTest, RunsRetriesAndReportsThroughTheView) {
    Configure("retry_count=1\nretry_delay=0\n");
    SetCurrentDir(dir.Path());
    ASSERT_EQ(controller.Engine().Update(0), 1);
    ASSERT_TRUE(WaitForState("업데이트를 재시도 합니다. (0,코드:3010)"));
    EXPECT_TRUE(controller.IsTimerActive(TIME_ID_UPDATE_NOT_CRCCHECK));
    controller.KillTimer(TIME_ID_UPDATE_NOT_CRCCHECK);

    ASSERT_EQ(controller.Engine().Update(0), 1);
    ASSERT_TRUE(WaitForState("업데이트가 실패하였습니다. (코드:3010)"));
    ASSERT_FALSE(view.enables.empty());
    EXPECT_TRUE(view.enables.back());
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(view.closes, 0);
}

// --full-check makes the first run a full file check (timer 105, not 104).
TEST_F(WindowlessControllerTest, FullCheckMakesTheFirstRunCheckEveryFile) {
    EXPECT_TRUE(CProgramOptions::Parse({"updater", "--headless", "--full-check"}).fullCheck);
    EXPECT_TRUE(CProgramOptions::Parse({"updater", "--full-check"}).fullCheck);
    EXPECT_FALSE(CProgramOptions::Parse({"updater", "/app_param", "--full-check"}).fullCheck);
    Configure("");
    for (const bool full : {false, true}) {
        controller.SetFullCheck(full);
        controller.OnTimer(TIMER_ID_FIRST);
        EXPECT_EQ(controller.IsTimerActive(TIME_ID_UPDATE_CRCCHECK), full);
        EXPECT_EQ(controller.IsTimerActive(TIME_ID_UPDATE_NOT_CRCCHECK), !full);
        controller.KillTimer(TIME_ID_UPDATE_CRCCHECK);
        controller.KillTimer(TIME_ID_UPDATE_NOT_CRCCHECK);
    }
    OneProgram().Release();
}

// Without a window the timers come due at once, whatever delay the window would take.
TEST_F(WindowlessControllerTest, WithoutWindowDelaysTimersComeDueAtOnce) {
    Configure("");
    controller.SetTimer(TIMER_ID_CLOSE, 100000);
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_EQ(view.closes, 0);
    controller.SetWindowDelays(false);
    controller.SetTimer(TIMER_ID_CLOSE, 100000);
    for (int i = 0; i < 200 && view.closes == 0; ++i) {
        QApplication::processEvents();
        QThread::msleep(1);
    }
    EXPECT_EQ(view.closes, 1);
}

// Without u_client.ini the folder is badly configured even when a run (from an installed
// item list) succeeds; a cancel is still a cancel.
TEST_F(WindowlessControllerTest, NoConfigurationIsABadConfigurationWhateverTheRunDid) {
    controller.Configure(dir / "u_client.ini", MainSection{});
    controller.Reports().OnEndUpdate(1);
    ASSERT_TRUE(WaitForState("업데이트가 완료되었습니다."));
    EXPECT_EQ(controller.GetExitStatus(), 2);
    controller.CancelConfirmed();
    EXPECT_EQ(controller.GetExitStatus(), 2);  // nothing was running: not a cancel
    Configure("");
    EXPECT_EQ(controller.GetExitStatus(), 0);
}

TEST_F(WindowlessControllerTest, TheEngineThreadIsNamed) {
    // Between the engine and the bridge: notes the thread the end of a run comes from.
    struct NameProbe : IUpdateOutbound {
        explicit NameProbe(IUpdateOutbound& n) : next(n) {}
        IUpdateOutbound& next;
        std::string endThread;
        void OnStartUpdate(int64_t s, int c) override { next.OnStartUpdate(s, c); }
        void OnEndUpdate(int ok) override {
            endThread = platform::GetCurrentThreadName();
            next.OnEndUpdate(ok);
        }
        void OnCheckItem(const char* f) override { next.OnCheckItem(f); }
        void OnItemBegin(int w, const char* f, int s) override { next.OnItemBegin(w, f, s); }
        void OnItemEnd(int w, const char* f, int r, int s) override { next.OnItemEnd(w, f, r, s); }
        void OnItemProgress(int w, const char* f, int c, int r, int s) override {
            next.OnItemProgress(w, f, c, r, s);
        }
    } probe(controller.Reports());
    Configure("");
    SetCurrentDir(dir.Path());
    controller.Engine().SetOutbound(&probe);
    ASSERT_EQ(controller.Engine().Update(0), 1);
    ASSERT_TRUE(WaitForState("업데이트가 실패하였습니다. (코드:3010)"));
    controller.Engine().SetOutbound(&controller.Reports());
    EXPECT_EQ(probe.endThread, "u_engine");
}

TEST_F(WindowlessControllerTest, ProgressFromWorkerThreadsReachesTheView) {
    CEngineReports& reports = controller.Reports();
    std::thread([&] {
        reports.OnStartUpdate(2 * 8192, 2);
        reports.OnItemBegin(0, "dir/a.bin", 8192);
        reports.OnItemProgress(0, "dir/a.bin", 8192, 8192, 8192);
        reports.OnCheckItem("x.txt");
    }).join();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(view.runs, std::vector<int>{2});
    EXPECT_EQ(view.progress.fileName[0], "dir\\a.bin");
    EXPECT_EQ(view.progress.worker[0].pos, 8192);
    EXPECT_EQ(view.states,
              (Lines{"업데이트를 진행합니다.", "업데이트 파일을 검사합니다. 'x.txt'"}));
}

TEST_F(WindowlessControllerTest, HandOverGivesTheModeToTheChangerAlone) {
    // The changer found in the program folder notes what it was given.
    const std::string seen = dir / "seen.txt";
    WriteText(dir / "u_changer.exe", "#!/bin/sh\nprintf '%s' \"${" + std::string(kHeadlessEnv) +
                                         "--}\" > " + seen + ".tmp; mv " + seen + ".tmp " + seen +
                                         "\n");
    chmod((dir / "u_changer.exe").c_str(), 0755);
    WriteText(dir / "u_client.tmp", "new updater");
    testutil::ScopedEnv ours(kHeadlessEnv, "ours");
    Configure("name=handover-env\nauto_close=0\n");
    SetCurrentDir(dir.Path());
    controller.SetHandOverMode("json");

    EndFromThread(controller.Reports());
    ASSERT_TRUE(WaitForState("업데이트가 완료되었습니다."));
    for (int i = 0; i < 1000 && !testutil::Exists(seen); ++i) QThread::msleep(10);
    EXPECT_EQ(testutil::ReadFile(seen), "json");
    EXPECT_STREQ(getenv(kHeadlessEnv), "ours");
}

TEST_F(WindowlessControllerTest, ConnectivityIsAskedFiveTimesASecondApart) {
    // answers: what each question hears (the last repeats); closeInWait: the updater is
    // closed during that wait (1-based; 0: never).
    const struct {
        const char* label;
        std::vector<bool> answers;
        int closeInWait;
        size_t questions;
        size_t waits;
        const char* result;  // the -2- line's value; null: no such line
    } cases[] = {
        {"never connected", {false}, 0, 5, 5, "0"},
        {"connected at the third question", {false, false, true}, 0, 3, 2, "1"},
        {"connected at once", {true}, 0, 1, 0, "1"},
        {"closed in the second wait", {false}, 2, 2, 2, nullptr},
    };
    for (const auto& c : cases) {
        CUpdateController ctl{CCommandLine(Args{"updater"}), view};
        WriteText(dir / "u_client.ini", "[main]\n");
        ctl.Configure(dir / "u_client.ini", CClientConfig(dir / "u_client.ini").ReadMainSection());
        size_t questions = 0;
        std::vector<int> waits;
        ctl.SetConnectivity(
            [&] {
                const bool up = c.answers[std::min(questions, c.answers.size() - 1)];
                ++questions;
                return up;
            },
            [&](int ms) {
                waits.push_back(ms);
                if (int(waits.size()) == c.closeInWait) ctl.OnTimer(TIMER_ID_CLOSE);
            });
        const size_t before = ControllerLog(ctl).size();
        ctl.OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK);

        EXPECT_EQ(questions, c.questions) << c.label;
        // A second's wait follows every negative answer, the last one's too.
        EXPECT_EQ(waits, std::vector<int>(c.waits, 1000)) << c.label;
        const Lines log = ControllerLog(ctl);
        const Lines lines(log.begin() + std::ptrdiff_t(std::min(before, log.size())), log.end());
        const std::string second = std::string(kTimer) + "-2- ";
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(second, 0) == 0;
        });
        if (c.result) {
            ASSERT_NE(found, lines.end()) << c.label;
            EXPECT_EQ(*found, second + c.result) << c.label;
            EXPECT_EQ(Count(lines, std::string(kTimer) + "-3- 0"), std::string(c.result) == "0")
                << c.label;
            // The engine is created either way.
            EXPECT_EQ(Count(lines, "CUpdaterDlg::SetStateText : 업데이트를 생성합니다."), 1u)
                << c.label;
        } else {
            EXPECT_EQ(found, lines.end()) << c.label;
            EXPECT_EQ(Count(lines, "CUpdaterDlg::SetStateText : 업데이트를 생성합니다."), 0u)
                << c.label;
        }
    }
}

TEST_F(WindowlessControllerTest, CancelWhileIdleClosesOnce) {
    Configure("");
    controller.Cancel();
    EXPECT_TRUE(view.messages.empty());  // nothing runs: no question
    ASSERT_TRUE(controller.IsTimerActive(TIMER_ID_CLOSE));
    controller.OnTimer(TIMER_ID_CLOSE);
    EXPECT_TRUE(controller.IsClosing());
    EXPECT_EQ(view.closes, 1);
    controller.SetTimer(TIME_ID_UPDATE_NOT_CRCCHECK, 10);
    controller.Cancel();
    EXPECT_FALSE(controller.IsTimerActive(TIME_ID_UPDATE_NOT_CRCCHECK));
    EXPECT_FALSE(controller.IsTimerActive(TIMER_ID_CLOSE));
    EXPECT_EQ(view.closes, 1);
}

namespace {

// The Qt loop with hooks in its nested calls: notes every pump and wait and lets a test end
// the controller inside one, as a close that comes during the state line or the retry gap.
class HookedLoop : public IEventLoop {
public:
    CQtEventLoop real;
    int pumps = 0;
    std::vector<int> waits;
    std::function<void(int)> inPump;  // gets the pump's number, from 1
    std::function<void()> inWait;

    void SetTimerHandler(std::function<void(int)> onTimer) override {
        real.SetTimerHandler(std::move(onTimer));
    }
    void StartTimer(int id, int ms) override { real.StartTimer(id, ms); }
    void StopTimer(int id) override { real.StopTimer(id); }
    bool IsTimerActive(int id) const override { return real.IsTimerActive(id); }
    void Post(std::function<void()> call) override { real.Post(std::move(call)); }
    bool Pump() override {
        if (inPump) inPump(++pumps);
        return real.Pump();
    }
    bool Wait(int ms) override {
        waits.push_back(ms);
        if (inWait) inWait();
        return real.Wait(ms);
    }
};

class ControllerReentryTest : public ::testing::Test {
protected:
    CTempDir dir{"u_app_reentry"};
    CurrentDirGuard cwd;
    RecordingView view;
    HookedLoop* loop = nullptr;  // the controller's
    std::unique_ptr<CUpdateController> controller;

    void Make(const std::string& mainLines) {
        auto made = std::make_unique<HookedLoop>();
        loop = made.get();
        controller = std::make_unique<CUpdateController>(CCommandLine(Args{"updater"}), view,
                                                         std::move(made));
        WriteText(dir / "u_client.ini", "[main]\n" + mainLines);
        controller->Configure(dir / "u_client.ini",
                              CClientConfig(dir / "u_client.ini").ReadMainSection());
        controller->SetConnectivity([] { return true; }, [](int) {});
    }
    void CloseNow() { controller->OnTimer(TIMER_ID_CLOSE); }
};

}  // namespace

TEST_F(ControllerReentryTest, AClosingInTheStateLineEndsTheHandlerThere) {
    // Timer 104 without a local list: the creation's state line, the failure's, then the
    // commands come back. A close in the n-th state line's pump leaves the rest undone.
    const std::string creating = "업데이트를 생성합니다.";
    const std::string failed = "업데이트 생성이 실패하였습니다. (코드:1010)";
    const struct {
        int closeInPump;  // 0: never
        Lines states;
        std::vector<bool> enables;
        size_t failureLines;  // "( bRtn == FALSE ) -1-" logged
    } cases[] = {
        {0, {creating, failed}, {false, true}, 1},
        {1, {creating}, {false}, 0},
        {2, {creating, failed}, {false}, 1},
    };
    for (const auto& c : cases) {
        view = RecordingView();
        Make("");
        loop->inPump = [&](int n) {
            if (n == c.closeInPump) CloseNow();
        };
        const size_t before = ControllerLog(*controller).size();
        controller->OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK);
        const Lines log = ControllerLog(*controller);
        const Lines lines(log.begin() + std::ptrdiff_t(std::min(before, log.size())), log.end());
        EXPECT_EQ(view.states, c.states) << c.closeInPump;
        EXPECT_EQ(view.enables, c.enables) << c.closeInPump;
        EXPECT_EQ(Count(lines, std::string(kTimer) + "( bRtn == FALSE ) -1-"), c.failureLines)
            << c.closeInPump;
        EXPECT_EQ(view.closes, c.closeInPump ? 1 : 0) << c.closeInPump;
        EXPECT_EQ(controller->IsClosing(), c.closeInPump != 0) << c.closeInPump;
        controller.reset();
    }
}

TEST_F(ControllerReentryTest, TheRetryGapIsOneWaitAndAClosingInItStopsTheRetry) {
    for (const bool closeInGap : {false, true}) {
        view = RecordingView();
        Make("retry_count=1\nretry_delay=40\n");
        loop->inWait = [&] {
            if (closeInGap) CloseNow();
        };
        SetCurrentDir(dir.Path());
        ASSERT_EQ(controller->Engine().Update(0), 1);  // no mirrors: ends with 3010
        for (int i = 0; i < 1000 && loop->waits.empty(); ++i) {
            QApplication::processEvents();
            QThread::msleep(10);
        }
        // The gap is the configured one, on the loop, whose waits never end early.
        EXPECT_EQ(loop->waits, std::vector<int>{40}) << closeInGap;
        ASSERT_FALSE(view.states.empty());
        EXPECT_EQ(view.states.back(), "업데이트를 재시도 합니다. (0,코드:3010)") << closeInGap;
        EXPECT_EQ(controller->IsTimerActive(TIME_ID_UPDATE_NOT_CRCCHECK), !closeInGap)
            << closeInGap;
        EXPECT_EQ(view.closes, closeInGap ? 1 : 0) << closeInGap;
        controller.reset();
    }
}

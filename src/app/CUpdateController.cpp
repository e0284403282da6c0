/*
 * Carries an update from the single-instance check to the closing of the view as a chain of timer
 * handlers and engine reports. OnTimerFirst arms an update timer, OnTimerUpdate creates the engine
 * and starts a run, and OnRunEnded receives the result. A failed start and a failed run both pass
 * through RetryUpdate, which arms the next attempt while retries remain. Configure supplies the
 * settings these steps read, so it belongs before the first timer. Two members tie the steps
 * together: m_closing, tested after whatever may have run a nested event loop, and m_exitStatus,
 * which holds the latest outcome.
 */
#include "app/CUpdateController.h"

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/CLaunchLine.h"
#include "app/CProgramOptions.h"
#include "app/ExitStatus.h"
#include "platform/Desktop.h"
#include "platform/FileSystem.h"
#include "platform/Network.h"
#include "platform/Process.h"
#include "support/CPRegistry.h"
#include "support/CPSingleInstance.h"
#include "support/PathUtils.h"
#include "support/TextUtils.h"

std::atomic<int32_t> g_bUserCancel{0};

namespace {

// A missing path and a directory both give false.
bool IsPlainFile(const std::string& path) {
    const uint32_t attr = platform::GetFileAttributesA(path);
    return attr != platform::INVALID_FILE_ATTRIBUTES &&
           !(attr & platform::FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Members are built in the order of their declaration, so m_reports receives a reference to
// m_update before the engine exists and may do no more than keep it. The engine is connected to
// the reports in the body, when both are complete.
CUpdateController::CUpdateController(const CCommandLine& cmd, IUpdateView& view,
                                     std::unique_ptr<IEventLoop> loop)
    : m_view(view),
      m_cmd(cmd),
      m_uiTest(m_cmd.IsUiTest()),
      m_loop(std::move(loop)),
      m_reports(*this, m_update, *m_loop),
      m_timers(
          *m_loop,
          {TIMER_ID_FIRST, TIME_ID_UPDATE_NOT_CRCCHECK, TIME_ID_UPDATE_CRCCHECK, TIMER_ID_CLOSE},
          [this](int id) { OnTimer(id); }),
      // Closed before any outcome: the update was cut short.
      m_exitStatus(m_uiTest ? EXIT_UP_TO_DATE : EXIT_CANCELLED) {
    m_update.SetOutbound(&m_reports);
}

CUpdateController::~CUpdateController() {
    m_reports.Detach();
    m_update.SetOutbound(nullptr);
    m_timers.KillAll();
    // The engine (declared after the reports) stops and waits for its threads when it is
    // destroyed; reports still arriving until then find the reports detached.
}

void CUpdateController::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_update.m_log.WriteV(0, format, args);
    va_end(args);
}

void CUpdateController::Configure(const std::string& configPath, const MainSection& main) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_configPath = configPath;
    m_updateUrl = main.updateUrl;
    m_updateUrl2 = main.updateUrl2;
    m_updateName = main.updateName;
    // The blanks are part of the registry key under which HandOverToChanger keeps LastChange; with
    // another number of them the stored time would not be found.
    m_title = main.name + " -" + std::string(35, ' ');
    m_autoStart = main.autoStart;
    m_startClose = main.startClose;
    m_autoClose = main.autoClose;
    m_retryCount = main.retryCount;
    m_retryDelay = main.retryDelay;
    m_update.SetPublicKeys(main.publicKey, main.publicKey2);
    m_update.SetUpdateName(main.updateName);
    // Must be set before the next line, which counts a missing configuration as naming no update.
    m_noConfig = !IsPlainFile(configPath);
    m_noUpdateNamed = main.updateName.empty() || m_noConfig;
    m_update.SetMaxSpeed(main.maxSpeed);
}

int CUpdateController::GetExitStatus() const {
    // m_exitStatus itself is not changed. Without a configuration file a finished run gives
    // EXIT_BAD_CONFIG, but a close before any outcome still gives EXIT_CANCELLED, the value a
    // normal start begins with.
    if (m_noConfig && m_exitStatus != EXIT_CANCELLED && m_exitStatus != EXIT_OTHER_COPY)
        return EXIT_BAD_CONFIG;
    return m_exitStatus;
}

// ---------------------------------------------------------------------------------------
// Timers

void CUpdateController::SetTimer(int id, int ms) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_closing) return;
    // Only timer intervals shrink to 0 here; the retry gap and the connectivity wait do not pass
    // through this function and keep their length.
    m_timers.Set(id, m_windowDelays ? ms : 0);
}

void CUpdateController::KillTimer(int id) { m_timers.Kill(id); }

bool CUpdateController::IsTimerActive(int id) const { return m_timers.IsActive(id); }

void CUpdateController::OnTimer(int id) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_closing) return;
    switch (id) {
        case TIMER_ID_FIRST:
            OnTimerFirst();
            break;
        case TIME_ID_UPDATE_NOT_CRCCHECK:
        case TIME_ID_UPDATE_CRCCHECK:
            OnTimerUpdate(id);
            break;
        case TIMER_ID_CLOSE:
            KillTimer(TIMER_ID_CLOSE);
            Close();
            break;
        default:
            break;
    }
}

void CUpdateController::OnTimerFirst() {
    Log("CUpdaterDlg::OnTimer(TIMER_ID_FIRST) -1-");
    // Timers repeat until they are killed, and the question below runs an event loop, so a timer
    // still running could enter this handler a second time.
    KillTimer(TIMER_ID_FIRST);
    // Anything but 1 means the single-instance claim failed. If the view finds the other copy, the
    // user decides; if it finds none, there is nobody to bring forward and the copies are ended
    // without a question.
    if (OneProgram().Create(nullptr) != 1) {
        Log("CUpdaterDlg::OnTimer(TIMER_ID_FIRST) - OneProgram.Create() == FALSE -2-");
        const uint64_t other = m_view.FindOtherInstance();
        if (other != 0) {
            Log("CUpdaterDlg::OnTimer(TIMER_ID_FIRST) - OneProgram.Create() == FALSE -3-");
            int answer = 0;
            if (!MessageBoxOk("프로그램이 중복실행되었습니다.\r\n\r\n실행중인 프로그램을 강제 "
                              "종료하시겠습니까?",
                              true, &answer))
                return;
            // Every answer except OK, including 0, leaves the other copy running: it is brought to
            // the front and this one closes.
            if (answer != platform::IDOK) {
                m_exitStatus = EXIT_OTHER_COPY;
                m_view.ActivateOtherInstance(other);
                SetTimer(TIMER_ID_CLOSE, 100);
                return;
            }
        } else {
            Log("CUpdaterDlg::OnTimer(TIMER_ID_FIRST) - OneProgram.Create() == FALSE -4-");
        }
        // Only copies of this program file: another installation's updater of the same
        // name is not ours to end.
        TerminateCopiesOfProgram();
        // Gives the ended copies a moment to disappear before the claim is tried again. It blocks
        // the thread, so no events are handled meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        OneProgram().Create(nullptr);
    }
    if (m_fullCheck)
        SetTimer(TIME_ID_UPDATE_CRCCHECK, 300);
    else
        SetTimer(TIME_ID_UPDATE_NOT_CRCCHECK, 200);
}

void CUpdateController::OnTimerUpdate(int id) {
    Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -1-");
    KillTimer(id);
    // One run at a time. In UI test mode the file-check button stays usable, so its timer
    // (or a retry's) can come due while another run is prepared here or going; recreating the
    // engine then would pull its state from under the running threads.
    if (m_preparing || m_update.GetRunning() == 1) {
        Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) : busy");
        return;
    }
    // Many returns follow, some from inside nested loops, so the flag is cleared by a destructor
    // at the end of the scope and not at each exit.
    m_preparing = true;
    struct Prepared {
        bool& flag;
        ~Prepared() { flag = false; }
    } prepared{m_preparing};

    // At most five questions, a second's wait after each negative answer.
    int connected = 0;
    for (int ask = 0; ask < 5; ++ask) {
        connected = (m_connected ? m_connected() : platform::InternetGetConnectedState()) ? 1 : 0;
        if (connected) break;
        if (!WaitForConnection(1000)) return;
    }
    // The wait also follows the fifth negative answer, so with the default wait a missing
    // connection costs at least five seconds. The run is then attempted all the same; the answer
    // is only logged.
    Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -2- %d", connected);
    if (!connected) Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -3- %d", 0);

    // The controls stay disabled through a retry and come back once a run succeeds or a failure is
    // final.
    m_view.EnableControls(false);
    if (!SetStateText("업데이트를 생성합니다.")) return;

    // HandOverToChanger looks for u_client.tmp by its bare name, so it too depends on this working
    // directory.
    SetCurrentDir(GetProgramDirectory());
    Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -4- %s:%s",
        GetProgramDirectory().c_str(), platform::GetCurrentDirectoryA().c_str());

    // The engine is first created without arguments. The addresses from the configuration are
    // tried only if that gives 0 and an update is named.
    int bRtn = m_update.Create();
    if (bRtn == 0 && !m_updateName.empty())
        bRtn = m_update.Create(m_updateUrl, m_updateUrl2, m_updateName);

    if (bRtn == 1) {
        Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) ( bRtn == TRUE ) -1-");
        if (!SetStateText("업데이트를 시작합니다.")) return;
        // A nonzero result means the run has started, and its outcome arrives later in OnRunEnded.
        // On return m_preparing falls back to false, and from then on GetRunning is what keeps a
        // second run out.
        if (m_update.Update(id == TIME_ID_UPDATE_CRCCHECK ? 1 : 0) != 0) return;

        Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) ( bRtn == TRUE ) -2-");
        if (RetryUpdate() == 1) return;
        const int code = m_update.GetLastError();
        ReportFailure(code);
        if (!SetStateText(Format("업데이트 시작이 실패하였습니다. (코드:%d)", code))) return;
        m_view.EnableControls(true);
        if (!MessageBoxOk(
                Format("업데이트 시작이 실패하였습니다. (이름:%s,코드:%d)\r\n프로그램을 실행 할 "
                       "수는 있으나 최신버전을 보장하지 않습니다.",
                       m_updateName.c_str(), code),
                false))
            return;
    } else {
        // A failed creation is not retried and shows no message box; it goes straight to the
        // failure report.
        Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) ( bRtn == FALSE ) -1-");
        const int code = m_update.GetLastError();
        // Sets the exit status, which the next test may replace with EXIT_BAD_CONFIG. In the
        // opposite order that value would be overwritten.
        ReportFailure(code);
        // Nothing to update from: the configuration names no update and there is no list.
        if (m_noUpdateNamed && code == UPDATE_ERROR_LOAD_HEADER) m_exitStatus = EXIT_BAD_CONFIG;
        if (!SetStateText(Format("업데이트 생성이 실패하였습니다. (코드:%d)", code))) return;
        m_view.EnableControls(true);
    }
    // Both kinds of failure come here, so the client is started even though no run took place. The
    // auto_close setting plays no part at this point; it is read in OnRunEnded.
    if (m_autoStart == 1 && !LaunchClient()) return;
    if (m_closeWhenIdle) SetTimer(TIMER_ID_CLOSE, 100);
}

void CUpdateController::Close() {
    if (m_closing) return;
    // Set before the view is told, so whatever its Close sets off, and every nested loop that
    // unwinds, already sees the controller as closing.
    m_closing = true;
    m_timers.KillAll();
    m_view.Close();
}

int CUpdateController::RetryUpdate() {
    const int code = m_update.GetLastError();
    // These two codes end the matter without using up a retry.
    if (code == 0 || code == 3070) return 0;
    if (m_retryCount <= 0) return 0;
    // With a count of 3 the state line shows 2, 1 and 0 over three retries, and the fourth failure
    // returns 0. A successful run does not refill the count; only Configure sets it again.
    const int left = --m_retryCount;
    if (!SetStateText(Format("업데이트를 재시도 합니다. (%d,코드:%d)", left, code))) return 1;
    if (!PumpWait(m_retryDelay)) return 1;
    // The retry is an ordinary run, also when the failed one was a full file check.
    SetTimer(TIME_ID_UPDATE_NOT_CRCCHECK, 200);
    return 1;
}

bool CUpdateController::PumpWait(int ms) {
    if (m_closing) return false;
    // The nested loop dispatches timers, presses and paints; the end of the main loop
    // (Close) ends it at once.
    m_loop->Wait(ms);
    return !m_closing;
}

bool CUpdateController::WaitForConnection(int ms) {
    if (!m_connectWait) return PumpWait(ms);
    m_connectWait(ms);
    return !m_closing;
}

bool CUpdateController::SetStateText(const std::string& text) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    Log("CUpdaterDlg::SetStateText : %s", text.c_str());
    m_view.SetStateText(text);
    // Presses and timers handled here run in the middle of the caller. The retry count, the exit
    // status and m_closing may all differ afterwards, so values read before the call may be stale.
    m_loop->Pump();
    return !m_closing;
}

bool CUpdateController::MessageBoxOk(const std::string& text, bool okCancel, int* answer) {
    Log("CUpdaterDlg::MessageBox : %s", text.c_str());
    const int shown = m_view.ShowMessage(text, okCancel);
    // The answer is stored even when the controller is closing; callers look at the return value
    // first.
    if (answer) *answer = shown;
    return !m_closing;
}

// ---------------------------------------------------------------------------------------
// Reports of the engine, on the controller's thread

void CUpdateController::OnRunStarted(int totalCount) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_closing) return;
    m_view.RunStarted(totalCount);
    (void)SetStateText("업데이트를 진행합니다.");
}

void CUpdateController::OnCheckText(const std::string& text) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (!m_closing) (void)SetStateText(text);
}

void CUpdateController::OnProgress(const ProgressDisplay& progress) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // No events are dispatched here, so a progress report cannot nest another handler inside
    // itself, and there is no closing state to pass back.
    m_view.ShowProgress(progress);
}

void CUpdateController::OnRunEnded(int ok) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_closing) return;
    if (ok == 1) {
        Log("CUpdaterDlg::OnEndUpdate(TRUE) -1-");
        // The texts stay those of a completed update; the status says what is missing.
        m_exitStatus = m_update.GetFilesLeft().empty() ? EXIT_UP_TO_DATE : EXIT_FILES_MISSING;
        if (!SetStateText("업데이트가 완료되었습니다.")) return;
        m_view.EnableControls(true);
        // Comes before the client's start: once the changer takes over, this copy closes without
        // launching the client, since the updater is about to be restarted.
        if (HandOverToChanger() == 1) {
            SetTimer(TIMER_ID_CLOSE, 100);
            return;
        }
    } else {
        Log("CUpdaterDlg::OnEndUpdate(FALSE) -1-");
        // Asked before ReportFailure, so the view and the exit status learn of a failure only when
        // no further attempt follows.
        if (RetryUpdate() == 1) return;
        Log("CUpdaterDlg::OnEndUpdate(FALSE) -2-");
        ReportFailure(m_update.GetLastError());
        if (!SetStateText(Format("업데이트가 실패하였습니다. (코드:%d)", m_update.GetLastError())))
            return;
        m_view.EnableControls(true);
    }
    // A run that failed by itself still leads to the client's start; one the user cancelled does
    // not.
    if (m_autoStart == 1 && g_bUserCancel == 0 && !LaunchClient()) return;
    if (m_autoClose == 1 || m_closeWhenIdle) SetTimer(TIMER_ID_CLOSE, 100);
}

// ---------------------------------------------------------------------------------------
// Programs and commands

void CUpdateController::RunClient() {
    // A command of its own: nothing follows the start.
    (void)LaunchClient();
}

bool CUpdateController::LaunchClient() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const CClientConfig config(m_configPath);
    const std::string appName = config.ReadString("main", "app_name", "");
    const std::string params =
        CLaunchLine::ClientParams(config.ReadString("main", "app_param", ""), m_cmd);
    if (!appName.empty()) {
        const std::string command = CLaunchLine::ClientCommand(appName, params);
        const uint32_t result =
            platform::WinExec(command, platform::SW_SHOWNORMAL, m_programOutput);
        Log("CUpdaterDlg::RunClient : (cmd:%s, result:%u)", command.c_str(), result);
        // Only a status of up to date is replaced, so missing files or a failed update remain the
        // reported outcome.
        if (result < 31 && m_exitStatus == EXIT_UP_TO_DATE) m_exitStatus = EXIT_CLIENT_FAILED;
        if (result < 31 && !MessageBoxOk(Format("'%s%s'(을)를 실행 할 수 없습니다.",
                                                GetCurrentDir().c_str(), appName.c_str()),
                                         false))
            return false;
    }
    // Also reached when no app_name is set, or when the start failed and its message was
    // dismissed: start_close closes the updater in those cases too.
    if (m_startClose == 1) SetTimer(TIMER_ID_CLOSE, 100);
    return true;
}

int CUpdateController::HandOverToChanger() {
    if (!IsPlainFile("u_client.tmp")) return 0;
    const CPRegistry registry("PelmorUpdate", "SOFTWARE", HKEY_LOCAL_MACHINE);
    // The 32-bit value is widened before 60 is added below, so the sum cannot overflow. With
    // nothing stored it is 0, and the hand-over goes ahead.
    const int64_t last = int32_t(registry.ReadDword(m_title.c_str(), "LastChange", 0));
    const int64_t now = int64_t(std::time(nullptr));
    // With 1000 stored, a hand-over at 1060 is skipped and one at 1061 is made. The changer
    // restarts the updater, so without this gap a u_client.tmp that stayed in place could keep the
    // two starting each other.
    if (last + 60 >= now) {
        Log("CUpdaterDlg::HandOverToChanger : skipped (last:%lld, now:%lld)", (long long)last,
            (long long)now);
        return 0;
    }
    // Written before the changer starts, so the restarted updater already finds the new time.
    registry.WriteDword(m_title.c_str(), "LastChange", uint32_t(now));
    const std::string command =
        CLaunchLine::ChangerCommand(GetProgramFileName(), CLaunchLine::PassThrough(m_cmd));
    // The mode goes into the changer's environment alone, which it passes on to the restarted
    // updater; ours (and so the client's, the option program's) stays as it is.
    platform::EnvironmentChanges changes;
    if (!m_handOverMode.empty()) changes.emplace_back(kHeadlessEnv, m_handOverMode);
    const uint32_t result = platform::WinExec(command, platform::SW_SHOWNORMAL, changes);
    Log("CUpdaterDlg::HandOverToChanger : (cmd:%s, result:%u)", command.c_str(), result);
    return 1;
}

void CUpdateController::RunOption() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const CClientConfig config(m_configPath);
    const std::string name = config.ReadString("main", "option_name", "");
    const std::string param = config.ReadString("main", "option_param", "");
    if (name.empty()) return;
    const std::string command = CLaunchLine::OptionCommand(name, param);
    // Unlike the client's start, a failure here leaves the exit status alone.
    const uint32_t result = platform::WinExec(command, platform::SW_SHOWNORMAL, m_programOutput);
    Log("CUpdaterDlg::RunOption : (cmd:%s, result:%u)", command.c_str(), result);
    // The command's last step: nothing is left to skip when the controller closes meanwhile.
    if (result < 31)
        (void)MessageBoxOk(Format("'%s'(을)를 실행 할 수 없습니다.", name.c_str()), false);
}

// If a run is being prepared or going when the timer comes due, OnTimerUpdate drops the request;
// it is not queued.
void CUpdateController::StartFileCheck() { SetTimer(TIME_ID_UPDATE_CRCCHECK, 300); }

void CUpdateController::Cancel() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_closing) return;
    // With no run going, or once the cancel has been confirmed, the question is skipped and the
    // updater simply closes.
    if (m_update.GetRunning() == 1 && g_bUserCancel == 0) {
        int answer = 0;
        if (!MessageBoxOk("업데이트를 취소하시겠습니까?", true, &answer) ||
            answer != platform::IDOK)
            return;
        g_bUserCancel = 1;
        // The stopped run may still report its end before the close timer fires; with no retries
        // left, that report cannot arm another run.
        m_retryCount = 0;
        m_exitStatus = EXIT_CANCELLED;
    }
    m_update.Stop();
    SetTimer(TIMER_ID_CLOSE, 100);
}

void CUpdateController::CancelConfirmed() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_closing) return;
    Log("CUpdaterDlg::CancelConfirmed : (running:%d)", m_update.GetRunning());
    // Preparation counts as well, so a cancel that arrives during the connectivity wait is
    // recorded as one. When neither applies, the outcome of an earlier run is kept.
    if (m_update.GetRunning() == 1 || m_preparing) {
        g_bUserCancel = 1;
        m_retryCount = 0;
        m_exitStatus = EXIT_CANCELLED;
    }
    m_update.Stop();
    SetTimer(TIMER_ID_CLOSE, 100);
}

void CUpdateController::ReportFailure(int code) {
    // A run stopped by the user can come back as a failure, and the flag keeps it reported as a
    // cancel.
    m_exitStatus = g_bUserCancel != 0 ? EXIT_CANCELLED : EXIT_UPDATE_FAILED;
    const UpdateFailure failure = m_update.GetFailure();
    const std::string line = failure.Line(code);
    Log("CUpdaterDlg::Failure : %s", line.c_str());
    m_view.ShowFailure(failure, code);
}

// The updater's work without its window: it owns the update engine and drives it with the
// timers 101 (single-instance check), 104 and 105 (create and start a run, ordinary or with
// a full file check) and 106 (the end), retries failed runs, hands a new updater over to the
// changer at the end of a run and starts the client and option programs. It shows its work
// only through an IUpdateView, so it runs with a window or without one.
//
// Threads: the controller belongs to the thread that creates it (the window's thread when
// there is a window) and runs its timers and waits on its own IEventLoop there. The engine's
// threads reach it only through its CEngineReports, which posts their reports to this
// thread. The destructor cuts the reports off first and waits (bounded, in the engine's
// destructor) for the engine's threads before the members go.
//
// Re-entrancy: a message box, a wait and the state line's event dispatching run a nested
// event loop, in which timers, commands and the end of the updater may come. The helpers
// that can nest return [[nodiscard]] bool: true to go on, false when the controller is
// closing, and then the caller returns at once. A caller with nothing left to do discards
// the result with (void).
//
// Log lines keep the "CUpdaterDlg::" names under which the updater has always written them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/CEngineReports.h"
#include "app/CTimerSet.h"
#include "app/IEventLoop.h"
#include "app/IUpdateView.h"
#include "app/TimerIds.h"
#include "platform/Process.h"
#include "support/CClientConfig.h"
#include "support/CCommandLine.h"
#include "support/CThreadChecker.h"
#include "update/CPUpdate.h"

// Set to 1 when the user confirms the cancel question; never cleared.
extern std::atomic<int32_t> g_bUserCancel;

class CUpdateController final : private CEngineReports::Receiver {
public:
    // view must outlive the controller. loop is the creating thread's event loop (by default
    // the platform's, made where the controller is made).
    CUpdateController(const CCommandLine& cmd, IUpdateView& view,
                      std::unique_ptr<IEventLoop> loop = MakeEventLoop());
    ~CUpdateController();
    CUpdateController(const CUpdateController&) = delete;
    CUpdateController& operator=(const CUpdateController&) = delete;

    // Takes the settings of u_client.ini's [main] section read from configPath (the client
    // and option programs and the homepage are read from that file again when used).
    void Configure(const std::string& configPath, const MainSection& main);

    // Timers 101 and 104-106; other ids are ignored. Set does nothing once closing.
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    bool IsTimerActive(int id) const;
    void OnTimer(int id);

    // Commands.
    void RunClient();
    void RunOption();
    void StartFileCheck();
    // Asks before it stops a running update (once), then closes.
    void Cancel();
    // The cancel without the question, as if it had been answered OK (Ctrl-C, SIGTERM).
    void CancelConfirmed();
    // Without a window nothing is left to do once a run has ended or failed to start: close
    // then, as auto_close does after a run.
    void SetCloseWhenIdle(bool close) { m_closeWhenIdle = close; }
    // The changer restarts the updater with one argument of its own: a mode given here
    // ("1", "json") reaches the restarted copy as UPDATER_HEADLESS in the changer's
    // environment alone, so it goes on without a window too.
    void SetHandOverMode(std::string mode) { m_handOverMode = std::move(mode); }
    // Without a window the timers' delays (time for the window to show, paint, close) wait
    // for nothing: false makes every timer come due at once.
    void SetWindowDelays(bool on) { m_windowDelays = on; }
    // --full-check: the first run checks every file (timer 105 instead of 104).
    void SetFullCheck(bool full) { m_fullCheck = full; }
    // Where the client's and the option program's standard output and error go (headless:
    // never onto the updater's standard output).
    void SetProgramOutput(platform::ChildOutput output) { m_programOutput = output; }

    // The state line: logged, shown, then waiting events are dispatched. False when the
    // controller is closing afterwards.
    [[nodiscard]] bool SetStateText(const std::string& text);
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const std::string& GetConfigPath() const { return m_configPath; }
    // "<name> -" and 35 blanks: the window's title and the key of the hand-over guard.
    const std::string& GetTitle() const { return m_title; }
    int32_t GetRetryCount() const { return m_retryCount; }
    bool IsUiTest() const { return m_uiTest; }
    bool IsClosing() const { return m_closing; }
    // What the process ends with (ExitStatus): the last outcome so far.
    // No u_client.ini is a bad configuration (2) whatever the run did, unless the run was
    // cancelled or left to another copy.
    int GetExitStatus() const;
    CPUpdate& Engine() { return m_update; }
    // The engine's receiver (tests and the benchmark feed it directly).
    CEngineReports& Reports() { return m_reports; }
    // The question timers 104/105 ask before creating the engine, and the wait after each
    // negative answer (ms; the event loop runs meanwhile, and the controller may close in
    // it). By default the platform's connectivity and PumpWait; tests pretend both, so the
    // rule needs no real seconds.
    void SetConnectivity(std::function<bool()> connected, std::function<void(int)> wait) {
        m_connected = std::move(connected);
        m_connectWait = std::move(wait);
    }

private:
    // CEngineReports::Receiver.
    void OnRunStarted(int totalCount) override;
    void OnCheckText(const std::string& text) override;
    void OnProgress(const ProgressDisplay& progress) override;
    void OnRunEnded(int ok) override;

    void OnTimerFirst();
    void OnTimerUpdate(int id);
    void Close();
    // 1 when the caller stops here: the failed run is retried (after the retry gap) or the
    // controller closed during the gap; 0 when no retry is left.
    [[nodiscard]] int RetryUpdate();
    int HandOverToChanger();
    // Starts the client when one is named; false when the controller is closing afterwards.
    [[nodiscard]] bool LaunchClient();
    // Runs the event loop for at least ms (not at all once closing); false when closing.
    [[nodiscard]] bool PumpWait(int ms);
    // One wait between two connectivity questions; false when closing.
    [[nodiscard]] bool WaitForConnection(int ms);
    // The view's message box; answer (optional) gets IDOK, IDCANCEL or 0. False when closing.
    [[nodiscard]] bool MessageBoxOk(const std::string& text, bool okCancel, int* answer = nullptr);
    // The failed step's line (log and view) and the status of a failure with code.
    void ReportFailure(int code);

    IUpdateView& m_view;
    CCommandLine m_cmd;
    bool m_uiTest = false;

    // Declared before the reports and the timers, which post and time through it: it goes
    // last, and calls still pending then are dropped with it.
    std::unique_ptr<IEventLoop> m_loop;
    // Declared before the engine so that it outlives the engine's threads.
    CEngineReports m_reports;
    CPUpdate m_update;

    std::string m_configPath;
    std::string m_updateUrl;
    std::string m_updateUrl2;
    std::string m_updateName;
    std::string m_title;
    int32_t m_autoStart = 0;
    int32_t m_startClose = 0;
    int32_t m_autoClose = 0;
    int32_t m_retryCount = 0;
    int32_t m_retryDelay = 0;

    CTimerSet m_timers;
    int m_exitStatus = 0;
    bool m_noUpdateNamed = false;  // no u_client.ini, or no update_name in it
    bool m_noConfig = false;       // no u_client.ini
    bool m_fullCheck = false;
    bool m_windowDelays = true;
    platform::ChildOutput m_programOutput = platform::ChildOutput::Inherit;
    bool m_closeWhenIdle = false;
    std::string m_handOverMode;
    bool m_closing = false;
    bool m_preparing = false;           // a timer 104/105 handler is running (it may be in a wait)
    std::function<bool()> m_connected;  // empty: InternetGetConnectedState
    std::function<void(int)> m_connectWait;  // empty: PumpWait
    THREAD_CHECKER(m_threadChecker);
};

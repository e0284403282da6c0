// The updater's one window and the controller of its work. It owns the update engine and
// drives it with six window timers; the engine reports back through IUpdateOutbound.
//
// Threads: the window's thread owns every widget, timer and element. The engine's run thread
// and its two download workers call the IUpdateOutbound slots; those only feed the progress
// meter (its own lock) and hand everything else to the window's thread as queued calls, so no
// widget is touched off that thread. Message boxes therefore always show on the window's
// thread. The destructor cuts the reports off first and waits (bounded) for the engine's
// threads before the members go.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/CProgressMeter.h"
#include "platform/Types.h"
#include "skin/CImageButton.h"
#include "skin/CMProgressCtrl.h"
#include "skin/CMStatic.h"
#include "skin/CRBitmap.h"
#include "support/CCommandLine.h"
#include "support/CPSpeedometer.h"
#include "update/CPUpdate.h"
#include "update/IUpdateOutbound.h"
#include "webview/CPWebBrowser.h"

class QFontMetrics;
class QMenu;

// Timer ids of the window.
inline constexpr int TIMER_ID_FIRST = 101;               // single-instance check
inline constexpr int TIMER_ID_NOTICE = 102;              // opens the notice page
inline constexpr int TIMER_ID_FLASH = 103;               // flashes until the updater is active
inline constexpr int TIME_ID_UPDATE_NOT_CRCCHECK = 104;  // creates and starts an ordinary run
inline constexpr int TIME_ID_UPDATE_CRCCHECK = 105;      // the same with a full file check
inline constexpr int TIMER_ID_CLOSE = 106;               // destroys the window

// Control ids of the dialog.
inline constexpr int IDC_X_BUTTON = 3;
inline constexpr int IDCANCEL_BUTTON = 2;
inline constexpr int IDC_START_BUTTON = 1001;
inline constexpr int IDC_FILE_CHECK_BUTTON = 1002;
inline constexpr int IDC_HOMEPAGE_BUTTON = 1003;
inline constexpr int IDC_OPTION_BUTTON = 1004;
inline constexpr int IDC_NOTICE_VIEW = 2005;
inline constexpr int IDM_ABOUTBOX = 0x0010;

// Set to 1 when the user confirms the cancel question; never cleared.
extern std::atomic<int32_t> g_bUserCancel;

class CUpdaterDlg : public QDialog, public IUpdateOutbound {
    Q_OBJECT

public:
    explicit CUpdaterDlg(const CCommandLine& cmd, QWidget* parent = nullptr);
    ~CUpdaterDlg() override;

    // Builds the window (hidden, frameless) and runs OnInitDialog, which decides whether and
    // when it is shown.
    bool Create();
    bool OnInitDialog();

    void OnOK();
    void OnCancel();

    // IUpdateOutbound: any thread.
    void OnStartUpdate(int total_size, int total_count) override;
    void OnEndUpdate(int ok) override;
    void OnCheckItem(const char* file_name) override;
    void OnItemBegin(int worker, const char* file_name, int size) override;
    void OnItemEnd(int worker, const char* file_name, int received, int size) override;
    void OnItemProgress(int worker, const char* file_name, int chunk, int received,
                        int size) override;

    // Window's thread from here on.
    void OnTimer(int id);
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    void PumpWait(int ms);
    void SetStateText(const std::string& text);
    void EnableControls(bool enable);
    void EnableCloseButtons(bool enable);
    int RetryUpdate();

    void RunClient();
    int HandOverToChanger();
    void RunOption();
    void StartFileCheck();
    void OpenHomepage();
    void OnSysCommand(int id);

    // The ten texts and three bars, empty and listed in drawing order.
    void CreateElements();
    int LoadClientConfig(const std::string& path);
    // Lines of text wider than width (pixels with metrics) broken at blanks.
    static QString WrapTipText(const QString& text, const QFontMetrics& metrics, int width);
    void LoadTextElement(CMStatic& element, const char* section);
    void LoadButtonElement(CImageButton& button, const char* section, const CRBitmap& skin);
    void LoadProgressElement(CMProgressCtrl& bar, const char* section, const CRBitmap& skin);

    // For tests and the benchmark.
    const std::string& GetWindowTitle() const { return m_title; }
    const RECT& GetFrameRect() const { return m_framePos; }
    int32_t GetRetryCount() const { return m_retryCount; }
    const CMStatic& StateText() const { return m_stateText; }
    // 0 title, 1 state, 2 and 3 worker speeds, 4 and 5 worker file names, 6 overall speed,
    // 7 remaining time, 8 transferred size, 9 item count.
    CMStatic& TextElement(int index) { return *m_texts[size_t(index)]; }
    // 0 overall, 1 worker 1, 2 worker 2.
    CMProgressCtrl& ProgressElement(int index) { return *m_bars[size_t(index)]; }
    CImageButton* Button(int id);
    const QFont* FontSlot(int slot) const;
    bool HasNoticeView() const { return m_notice.HasWindow(); }
    bool IsTimerActive(int id) const;
    bool IsClosing() const { return m_destroyed; }
    CPUpdate& Engine() { return m_update; }
    // Copies the meter's values into the elements with one repaint (window's thread).
    void ApplyProgress();
    // Paints fired so far (the benchmark reads it).
    uint64_t PaintCount() const { return m_paints; }

signals:
    void Painted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void accept() override;
    void reject() override;

private:
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Queues fn to the window's thread unless the window is going away. Any thread.
    void PostToWindow(std::function<void()> fn);
    void PostProgress();
    void OnTimerUpdate(int id);
    void OnTimerFirst();
    void DestroyWindow();
    void OnActivateApp(bool active);
    void CreateToolTips();
    void ShowSystemMenu(const QPoint& globalPos);
    void FlashWindow();
    int MessageBoxOk(const std::string& text, bool okCancel);
    void OnEndUpdateOnWindow(int ok);
    void OnStartUpdateOnWindow(int total_count);

    // Guards what the engine's threads touch: m_alive, the meter and the hand-over state.
    // Declared before the engine so it outlives the engine's threads.
    std::mutex m_reportLock;
    bool m_alive = true;
    bool m_progressPosted = false;
    std::string m_checkText;  // latest check text not yet shown

    // 1. The engine; the window's IUpdateOutbound is its receiver.
    CPUpdate m_update;
    // 2. The progress arithmetic with the two worker and the overall speedometers.
    CProgressMeter m_meter;
    // 3. Background image and drawing buffer.
    CRBitmap m_background;
    CRBitmap m_buffer;
    // 4.
    bool m_bActiveApp = false;
    // 5. Configuration.
    std::string m_configPath;
    std::string m_updateUrl;
    std::string m_updateUrl2;
    std::string m_updateName;
    std::string m_title;
    RECT m_framePos;
    std::string m_noticeUrl;
    int32_t m_autoStart = 0;
    int32_t m_startClose = 0;
    int32_t m_autoClose = 0;
    int32_t m_noupdateNoshow = 0;
    std::atomic<int32_t> m_retryCount{0};
    int32_t m_retryDelay = 0;
    // 6. Font slots; an empty slot holds no font.
    std::array<std::optional<QFont>, 10> m_fonts;
    // 8. Text elements.
    CMStatic m_titleText, m_stateText, m_speed1Text, m_speed2Text, m_fileName1Text, m_fileName2Text,
        m_fullSpeedText, m_remainTimeText, m_fileSizeText, m_fileCountText;
    std::array<CMStatic*, 10> m_texts;
    // 9. Progress bars.
    CMProgressCtrl m_fullProgress, m_progress1, m_progress2;
    std::array<CMProgressCtrl*, 3> m_bars;
    // 10. Buttons (children of the window).
    CImageButton* m_btnX = nullptr;
    CImageButton* m_btnStart = nullptr;
    CImageButton* m_btnOption = nullptr;
    CImageButton* m_btnHomepage = nullptr;
    CImageButton* m_btnFileCheck = nullptr;
    CImageButton* m_btnCancel = nullptr;
    // 11. The notice view.
    CPWebBrowser m_notice;
    // 12. The window icon.
    QIcon m_icon;

    CCommandLine m_cmd;
    bool m_uiTest = false;
    std::array<QTimer, 6> m_timers;
    bool m_destroyed = false;
    bool m_preparing = false;  // a timer 104/105 handler is running (it may be in a wait)
    bool m_dragging = false;
    QPoint m_dragOffset;
    uint64_t m_paints = 0;

    // The configuration while LoadClientConfig runs.
    const class CClientConfig* m_loadConfig = nullptr;
};

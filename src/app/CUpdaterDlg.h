// The updater's one window: the skin with its texts, bars and buttons, the notice view, the
// window menu, dragging and painting. The work behind it is the update controller's, which
// the window owns and shows through IUpdateView; the buttons and the window menu become the
// controller's commands.
//
// Threads: the window's thread owns the window, every widget, timer and skin element, and
// the controller. The engine's threads never reach the window: the controller's
// CEngineReports hands their reports to this thread first. Message boxes therefore always
// show on the window's thread.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/CTimerSet.h"
#include "app/CUpdateController.h"
#include "app/IEventLoop.h"
#include "app/IUpdateView.h"
#include "app/TimerIds.h"
#include "platform/Types.h"
#include "skin/CImageButton.h"
#include "skin/CMProgressCtrl.h"
#include "skin/CMStatic.h"
#include "app/ControlIds.h"
#include "skin/CRBitmap.h"
#include "support/CCommandLine.h"
#include "support/CThreadChecker.h"
#include "webview/CPWebBrowser.h"

class QFontMetrics;


class CUpdaterDlg : public QDialog, private IUpdateView {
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

    // Timers 102 and 103; other ids are the controller's.
    void OnTimer(int id);
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    bool IsTimerActive(int id) const;

    void OpenHomepage();
    void OnSysCommand(int id);

    // The ten texts and three bars, empty and listed in drawing order.
    void CreateElements();
    // Reads path: the controller's settings, then the skin (CSkinLoader). Always 1.
    int LoadClientConfig(const std::string& path);
    // Lines of text wider than width (pixels with metrics) broken at blanks.
    static QString WrapTipText(const QString& text, const QFontMetrics& metrics, int width);

    CUpdateController& Controller() { return m_controller; }

    // For tests and the benchmark.
    const std::string& GetWindowTitle() const { return m_controller.GetTitle(); }
    const platform::RECT& GetFrameRect() const { return m_framePos; }
    const CMStatic& StateText() const { return m_stateText; }
    // 0 title, 1 state, 2 and 3 worker speeds, 4 and 5 worker file names, 6 overall speed,
    // 7 remaining time, 8 transferred size, 9 item count.
    CMStatic& TextElement(int index) { return *m_texts[size_t(index)]; }
    // 0 overall, 1 worker 1, 2 worker 2.
    CMProgressCtrl& ProgressElement(int index) { return *m_bars[size_t(index)]; }
    CImageButton* Button(int id);
    const QFont* FontSlot(int slot) const;
    bool HasNoticeView() const { return m_notice.HasWindow(); }
    bool IsClosing() const { return m_destroyed; }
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
    friend class CSkinLoader;

    // IUpdateView.
    void SetStateText(const std::string& text) override;
    void ShowProgress(const ProgressDisplay& progress) override;
    // The state text and the log say enough in the window.
    void ShowFailure(const UpdateFailure&, int) override {}
    void EnableControls(bool enable) override;
    void RunStarted(int totalCount) override;
    int ShowMessage(const std::string& text, bool okCancel) override;
    uint64_t FindOtherInstance() override;
    void ActivateOtherInstance(uint64_t other) override;
    void Close() override;

    void EnableCloseButtons(bool enable);
    void OnActivateApp(bool active);
    void CreateToolTips();
    void ShowSystemMenu(const QPoint& globalPos);
    void FlashWindow();

    // Background image and drawing buffer.
    CRBitmap m_background;
    CRBitmap m_buffer;
    bool m_bActiveApp = false;
    // From the configuration.
    platform::RECT m_framePos;
    std::string m_noticeUrl;
    int32_t m_noupdateNoshow = 0;
    // Font slots; an empty slot holds no font.
    std::array<std::optional<QFont>, 10> m_fonts;
    // Text elements.
    CMStatic m_titleText, m_stateText, m_speed1Text, m_speed2Text, m_fileName1Text, m_fileName2Text,
        m_fullSpeedText, m_remainTimeText, m_fileSizeText, m_fileCountText;
    std::array<CMStatic*, 10> m_texts;
    // Progress bars.
    CMProgressCtrl m_fullProgress, m_progress1, m_progress2;
    std::array<CMProgressCtrl*, 3> m_bars;
    // Buttons (children of the window).
    CImageButton* m_btnX = nullptr;
    CImageButton* m_btnStart = nullptr;
    CImageButton* m_btnOption = nullptr;
    CImageButton* m_btnHomepage = nullptr;
    CImageButton* m_btnFileCheck = nullptr;
    CImageButton* m_btnCancel = nullptr;
    // The notice view.
    CPWebBrowser m_notice;
    // The window icon.
    QIcon m_icon;

    // The window's own timers (102, 103) on a loop of its own; the controller has another.
    std::unique_ptr<IEventLoop> m_loop;
    CTimerSet m_timers;
    bool m_destroyed = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
    uint64_t m_paints = 0;
    THREAD_CHECKER(m_threadChecker);

    // Declared last: it goes first, so the engine's threads have ended before any element.
    CUpdateController m_controller;
};

/*
 * Builds the updater's window, turns clicks, menu choices and close requests into controller
 * calls, and displays what the controller sends back through IUpdateView. The constructor makes
 * and wires the buttons; Create then forces the native window and runs OnInitDialog, which makes
 * the skin elements, reads the configuration and starts the timers, in that order. Requests to
 * close go to the controller, and the window ends when Close is called back on it. Close sets
 * m_destroyed, which the timer, cancel and menu handlers test, because they can still run inside a
 * nested event loop after it.
 */
#include "app/CUpdaterDlg.h"

#include "app/ButtonTips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QToolTip>
#include <QWindow>

#include "app/CAboutDlg.h"
#include "app/CProgramOptions.h"
#include "app/CSkinLoader.h"
#include "platform/Desktop.h"
#include "support/PathUtils.h"
#include "support/TextUtils.h"

namespace {

// Widest tooltip line; longer lines break at blanks.
constexpr int kTipWidth = 400;

QIcon MakeWindowIcon() {
    // A plain drawn icon: a blue disc with a white down arrow.
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(40, 110, 200));
        p.setPen(Qt::NoPen);
        p.drawEllipse(0, 0, size, size);
        p.setBrush(Qt::white);
        // The arrow is laid out on a 32-pixel grid and scaled: at size 16, s is 0.5 and the tip
        // (16, 26) lands on (8, 13).
        const double s = size / 32.0;
        const QPointF arrow[] = {{12 * s, 6 * s},  {20 * s, 6 * s},  {20 * s, 15 * s},
                                 {26 * s, 15 * s}, {16 * s, 26 * s}, {6 * s, 15 * s},
                                 {12 * s, 15 * s}};
        p.drawPolygon(arrow, 7);
        // Painting ends first, so the icon takes a finished pixmap that no painter is still active
        // on.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace

// Members are initialised in the order the header declares them, not the order written here:
// m_loop must exist before m_timers takes a reference to it, and m_controller comes last, when the
// texts and bars it reports to are constructed. The buttons are still null until the body makes
// them. The order of m_texts and m_bars is the index that TextElement and ProgressElement use.
CUpdaterDlg::CUpdaterDlg(const CCommandLine& cmd, QWidget* parent)
    : QDialog(parent),
      m_texts{&m_titleText,     &m_stateText,     &m_speed1Text,    &m_speed2Text,
              &m_fileName1Text, &m_fileName2Text, &m_fullSpeedText, &m_remainTimeText,
              &m_fileSizeText,  &m_fileCountText},
      m_bars{&m_fullProgress, &m_progress1, &m_progress2},
      m_icon(MakeWindowIcon()),
      m_loop(MakeEventLoop()),
      m_timers(*m_loop, {TIMER_ID_NOTICE, TIMER_ID_FLASH}, [this](int id) { OnTimer(id); }),
      m_controller(cmd, *this) {
    m_controller.SetFullCheck(CProgramOptions::Parse(cmd.GetArgs()).fullCheck);
    // Without a frame there is no title bar, so mousePressEvent supplies the dragging and
    // ShowSystemMenu the window menu.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    // The application object deletes the window, so closing must not delete it as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Tips follow the mouse whether or not the updater is the active application.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    // Template 102's six owner-drawn buttons; the configuration moves or hides them.
    auto make = [this](int id, const char* caption) {
        auto* b = new CImageButton(this);
        b->setText(QString::fromUtf8(caption));
        b->setObjectName(QString::number(id));
        // With auto-default on, a focused button would take over the Enter key; off, Enter goes to
        // the button that EnableControls made the default.
        b->setAutoDefault(false);
        return b;
    };
    m_btnX = make(IDC_X_BUTTON, "X");
    m_btnStart = make(IDC_START_BUTTON, "시작");
    m_btnOption = make(IDC_OPTION_BUTTON, "옵션");
    m_btnHomepage = make(IDC_HOMEPAGE_BUTTON, "홈페이지");
    m_btnFileCheck = make(IDC_FILE_CHECK_BUTTON, "파일 검사");
    m_btnCancel = make(IDCANCEL_BUTTON, "취소");
    connect(m_btnStart, &QPushButton::clicked, this, [this] { m_controller.RunClient(); });
    connect(m_btnFileCheck, &QPushButton::clicked, this, [this] { m_controller.StartFileCheck(); });
    connect(m_btnHomepage, &QPushButton::clicked, this, [this] { OpenHomepage(); });
    connect(m_btnOption, &QPushButton::clicked, this, [this] { m_controller.RunOption(); });
    connect(m_btnX, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    // Alt+Space opens the window menu whichever child has the focus; as a plain key press it
    // would reach a focused button first, which takes the space as a click.
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    menuKey->setContext(Qt::WindowShortcut);
    connect(menuKey, &QShortcut::activated, this,
            [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });

    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState s) { OnActivateApp(s == Qt::ApplicationActive); });
}

// The timers stop first because their callback uses this window. The global pointer is cleared
// only if it still names this window, so another window's entry survives.
CUpdaterDlg::~CUpdaterDlg() {
    m_timers.KillAll();
    if (g_pUpdaterDlg == this) g_pUpdaterDlg = nullptr;
}

bool CUpdaterDlg::Create() {
    winId();  // the native window exists (hidden) from here on, as a created dialog's does
    return OnInitDialog();
}

// The order matters: the elements exist before the skin is loaded into them, and the title and
// tips are read from the controller only after LoadClientConfig has passed it the [main] settings.
bool CUpdaterDlg::OnInitDialog() {
    m_controller.Log("CUpdaterDlg::OnInitDialog() -1-");
    // The system menu (the context menu and Alt+Space) gets the About entry; see
    // ShowSystemMenu.
    setWindowIcon(m_icon);
    m_controller.Log("CUpdaterDlg::OnInitDialog() -2-");
    g_pUpdaterDlg = this;

    CreateElements();
    m_controller.Log("CUpdaterDlg::OnInitDialog() -3-");

    LoadClientConfig(GetProgramDirectory() + "u_client.ini");
    setWindowTitle(QString::fromUtf8(GetWindowTitle()));
    CreateToolTips();
    // The notice page is opened from the event loop about 50 ms later, not during initialisation.
    SetTimer(TIMER_ID_NOTICE, 50);

    // A UI test shows the window at once, leaves the buttons enabled and never sets the
    // controller's first timer.
    if (m_controller.IsUiTest()) {
        showNormal();
    } else {
        EnableControls(false);
        // With a nonzero m_noupdateNoshow the window stays hidden here; RunStarted shows it once
        // there is something to update.
        if (m_noupdateNoshow == 0) showNormal();
        // This goes to the controller's own timer set; the window's OnTimer does not handle this
        // id.
        m_controller.SetTimer(TIMER_ID_FIRST, 2000);
    }
    m_controller.Log("CUpdaterDlg::OnInitDialog() -4-");
    return true;
}

// The elements start with empty rectangles and a dash as placeholder. Just the two file names get
// DT_PATH_ELLIPSIS, which shortens a long path in its middle so that the file name stays readable.
void CUpdaterDlg::CreateElements() {
    const platform::RECT none{};
    m_titleText.Create("", 0, none);
    m_stateText.Create("-", 0, none);
    m_speed1Text.Create("-", 0, none);
    m_speed2Text.Create("-", 0, none);
    m_fileName1Text.Create("-", DT_PATH_ELLIPSIS, none);
    m_fileName2Text.Create("-", DT_PATH_ELLIPSIS, none);
    m_fullSpeedText.Create("-", 0, none);
    m_remainTimeText.Create("-", 0, none);
    m_fileSizeText.Create("-", 0, none);
    m_fileCountText.Create("-", 0, none);
    m_fullProgress.Create(0, none);
    m_progress1.Create(0, none);
    m_progress2.Create(0, none);
}

// The [main] section is read once and given to both the controller and the skin loader, so the two
// work from the same values.
int CUpdaterDlg::LoadClientConfig(const std::string& path) {
    const CClientConfig config(path);
    const MainSection main = config.ReadMainSection();
    m_controller.Configure(path, main);
    CSkinLoader(*this, config).Load(path, main);
    return 1;
}

// Null means either an index outside 0 to 9 or a slot without a font. The pointer refers into
// m_fonts, so it must not be kept past a change to that slot.
const QFont* CUpdaterDlg::FontSlot(int slot) const {
    if (slot < 0 || slot >= int(m_fonts.size()) || !m_fonts[size_t(slot)]) return nullptr;
    return &*m_fonts[size_t(slot)];
}

CImageButton* CUpdaterDlg::Button(int id) {
    switch (id) {
        case IDC_X_BUTTON:
            return m_btnX;
        case IDCANCEL_BUTTON:
            return m_btnCancel;
        case IDC_START_BUTTON:
            return m_btnStart;
        case IDC_FILE_CHECK_BUTTON:
            return m_btnFileCheck;
        case IDC_HOMEPAGE_BUTTON:
            return m_btnHomepage;
        case IDC_OPTION_BUTTON:
            return m_btnOption;
        default:
            return nullptr;
    }
}

void CUpdaterDlg::CreateToolTips() {
    const std::pair<CImageButton*, int> buttons[] = {
        {m_btnStart, IDC_START_BUTTON},          {m_btnOption, IDC_OPTION_BUTTON},
        {m_btnFileCheck, IDC_FILE_CHECK_BUTTON}, {m_btnHomepage, IDC_HOMEPAGE_BUTTON},
        {m_btnCancel, IDCANCEL_BUTTON},          {m_btnX, IDC_X_BUTTON},
    };
    // Measured with the tooltip's own font, so that the widths match what is shown.
    const QFontMetrics metrics(QToolTip::font());
    for (const auto& [button, id] : buttons)
        button->setToolTip(
            WrapTipText(QString::fromUtf8(ButtonTip(id, GetWindowTitle())), metrics, kTipWidth));
}

// Fills each line greedily. If every character were 10 pixels wide and width were 100, "aaaa bbbb
// cccc" would become "aaaa bbbb" (90) and "cccc", since all three words need 140. Line breaks
// already in the text are kept.
QString CUpdaterDlg::WrapTipText(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList out;
    for (const QString& line : text.split('\n')) {
        if (metrics.horizontalAdvance(line) <= width) {
            out << line;
            continue;
        }
        // Break at blanks: a run of blanks at a break is dropped, a word that is wider than
        // the tip on its own keeps a line of its own.
        QString current, blanks, word;
        auto flushWord = [&] {
            // Returning without clearing blanks lets a run of several blanks build up, so it is
            // kept whole when the next word fits.
            if (word.isEmpty()) return;
            // The test for an empty current line keeps an overlong first word from putting an
            // empty line before it.
            if (!current.isEmpty() && metrics.horizontalAdvance(current + blanks + word) > width) {
                out << current;
                current = word;
            } else {
                current += blanks + word;
            }
            blanks.clear();
            word.clear();
        };
        for (const QChar c : line) {
            if (c == ' ') {
                flushWord();
                blanks += c;
            } else {
                word += c;
            }
        }
        flushWord();
        // The last line is still pending here; blanks at its end are kept and not measured.
        out << current + blanks;
    }
    return out.join('\n');
}

// ---------------------------------------------------------------------------------------
// Timers

void CUpdaterDlg::SetTimer(int id, int ms) {
    // Once closed, no handler that is still unwinding can start a timer again.
    if (m_destroyed) return;
    m_timers.Set(id, ms);
}

void CUpdaterDlg::KillTimer(int id) { m_timers.Kill(id); }

bool CUpdaterDlg::IsTimerActive(int id) const { return m_timers.IsActive(id); }

void CUpdaterDlg::OnTimer(int id) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_destroyed) return;
    switch (id) {
        case TIMER_ID_NOTICE:
            // Stopped at its first tick, so the page is opened once.
            KillTimer(TIMER_ID_NOTICE);
            if (!m_noticeUrl.empty() && m_notice.HasWindow()) m_notice.Navigate(m_noticeUrl);
            break;
        case TIMER_ID_FLASH:
            // This timer is left running; OnActivateApp stops it when the updater becomes active.
            FlashWindow();
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------
// The controller's view

void CUpdaterDlg::SetStateText(const std::string& text) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_stateText.SetText(text);
}

// g_bRepaint is 0 while the texts and bars change, and a single update() at the end repaints the
// window for all of them. The title and state texts are not touched.
void CUpdaterDlg::ShowProgress(const ProgressDisplay& d) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    g_bRepaint = 0;
    m_fileCountText.SetText(d.count);
    m_fileName1Text.SetText(d.fileName[0]);
    m_fileName2Text.SetText(d.fileName[1]);
    m_speed1Text.SetText(d.speed[0]);
    m_speed2Text.SetText(d.speed[1]);
    m_fileSizeText.SetText(d.size);
    m_fullSpeedText.SetText(d.fullSpeed);
    m_remainTimeText.SetText(d.remain);
    // Same order as m_bars: overall, worker 1, worker 2.
    const ProgressBarValue* values[3] = {&d.full, &d.worker[0], &d.worker[1]};
    for (int i = 0; i < 3; ++i) {
        // Fit32 must come before the casts: int32_t ends at 2147483647, and a larger byte count
        // cast directly would not keep its value.
        const ProgressBarValue v = values[i]->Fit32();
        m_bars[size_t(i)]->SetRange(int32_t(v.lower), int32_t(v.upper));
        m_bars[size_t(i)]->SetPos(int32_t(v.pos));
    }
    g_bRepaint = 1;
    update();
}

void CUpdaterDlg::RunStarted(int totalCount) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // A run with nothing to fetch leaves a hidden or minimized window as it is.
    if (totalCount > 0 && (!isVisible() || isMinimized())) showNormal();
}

int CUpdaterDlg::ShowMessage(const std::string& text, bool okCancel) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // A hidden window is not used as the parent; the box then stands on its own.
    return platform::MessageBox(isVisible() ? this : nullptr, text, "",
                                okCancel ? platform::MB_OKCANCEL : platform::MB_OK);
}

// Returns 0 when no other copy is found. The event processing leaves user input queued, so no
// button handler runs in the middle of the search. The changed title is not restored here.
uint64_t CUpdaterDlg::FindOtherInstance() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // Renamed so that the search finds the other copy, never this one.
    setWindowTitle(QString::fromUtf8(Format("%s - Close Wait", GetWindowTitle().c_str())));
    // The new title must reach the X server before the search on another connection.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const platform::NativeWindow other =
        platform::FindTopLevelWindow(platform::GetWindowClass(this), GetWindowTitle());
    // A second guard: if the search still returns this window, it counts as no other copy.
    return other == platform::NativeWindow(winId()) ? 0 : uint64_t(other);
}

void CUpdaterDlg::ActivateOtherInstance(uint64_t other) {
    platform::ActivateTopLevelWindow(platform::NativeWindow(other));
}

void CUpdaterDlg::Close() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_destroyed) return;
    // Set before anything else, so that handlers reached from here on see the window as closed and
    // a second Close returns at once.
    m_destroyed = true;
    m_timers.KillAll();
    hide();
    // The window is the application's main window: its end ends the message loop (and any
    // wait or message box still running inside a handler).
    QCoreApplication::quit();
}

// False disables Start, Option and File Check but leaves Homepage, X and Cancel as they are, while
// true also enables the two close buttons.
void CUpdaterDlg::EnableControls(bool enable) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // In UI test mode the buttons stay usable throughout.
    if (enable || !m_controller.IsUiTest()) {
        m_btnStart->setEnabled(enable);
        m_btnOption->setEnabled(enable);
        m_btnFileCheck->setEnabled(enable);
    }
    if (enable) {
        m_btnStart->setDefault(true);
        m_btnStart->setFocus();
        EnableCloseButtons(true);
        // If the user is working in another program when the buttons come back, the window flashes
        // now and again every 1300 ms.
        if (!m_bActiveApp) {
            FlashWindow();
            SetTimer(TIMER_ID_FLASH, 1300);
        }
    } else {
        // Start has just been disabled outside UI test mode, so the default and the focus move to
        // a button that this method leaves enabled.
        m_btnHomepage->setDefault(true);
        m_btnHomepage->setFocus();
    }
}

void CUpdaterDlg::EnableCloseButtons(bool enable) {
    m_btnX->setEnabled(enable);
    m_btnCancel->setEnabled(enable);
}

void CUpdaterDlg::FlashWindow() {
    // Each alert lasts 1000 ms, which leaves a pause of 300 ms before the 1300 ms timer starts the
    // next.
    if (isVisible()) QApplication::alert(this, 1000);
}

// EnableControls reads the stored flag to decide whether to flash at all.
void CUpdaterDlg::OnActivateApp(bool active) {
    m_bActiveApp = active;
    if (active) KillTimer(TIMER_ID_FLASH);
}

// ---------------------------------------------------------------------------------------
// Commands

void CUpdaterDlg::OpenHomepage() {
    // Read from the file at each click; a missing or empty entry makes the button do nothing.
    const std::string homepage =
        CClientConfig(m_controller.GetConfigPath()).ReadString("main", "homepage", "");
    if (!homepage.empty()) platform::ShellExecute("open", homepage);
}

// Doing nothing here means that accept() neither hides the window nor ends the dialog.
void CUpdaterDlg::OnOK() {}

// The common path for X, Cancel, reject(), the menu's close entry and closeEvent. It only asks the
// controller; the window stays until Close is called.
void CUpdaterDlg::OnCancel() {
    if (m_destroyed) return;
    m_controller.Cancel();
}

void CUpdaterDlg::accept() { OnOK(); }
// QDialog calls reject() for Esc, and its own version would hide the window without the controller
// knowing.
void CUpdaterDlg::reject() { OnCancel(); }

void CUpdaterDlg::closeEvent(QCloseEvent* event) {
    if (m_destroyed) {
        event->accept();
        return;
    }
    // Refused for now, because the controller has to end its work first; after Close has run, the
    // branch above accepts the event.
    event->ignore();
    OnCancel();
}

void CUpdaterDlg::OnSysCommand(int id) {
    // Windows uses the low four bits of a system command id internally, so they are masked off
    // before comparing.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(m_icon, this);
        about.exec();
    }
}

void CUpdaterDlg::ShowSystemMenu(const QPoint& globalPos) {
    QMenu menu(this);
    QAction* minimize = menu.addAction(QString::fromUtf8("최소화(&N)"));
    QAction* close = menu.addAction(QString::fromUtf8("닫기(&C)"));
    menu.addSeparator();
    QAction* about = menu.addAction(QString::fromUtf8("Updater 정보(&A)..."));
    QAction* chosen = menu.exec(globalPos);
    // The menu runs its own event loop, during which Close may have been called; chosen is null
    // when the menu was dismissed.
    if (m_destroyed || !chosen) return;
    if (chosen == about)
        OnSysCommand(IDM_ABOUTBOX);
    else if (chosen == minimize)
        showMinimized();
    else if (chosen == close)
        OnCancel();
}

void CUpdaterDlg::contextMenuEvent(QContextMenuEvent* event) { ShowSystemMenu(event->globalPos()); }

void CUpdaterDlg::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Right and bottom are exclusive: a drag area from 0 to 300 takes x from 0 to 299.
    const bool inFrame = p.x() >= m_framePos.left && p.x() < m_framePos.right &&
                         p.y() >= m_framePos.top && p.y() < m_framePos.bottom;
    if (event->button() == Qt::LeftButton && inFrame) {
        // The window manager moves the window when it can; otherwise the window follows the
        // mouse itself until the button is released.
        QWindow* w = windowHandle();
        if (!(w && w->startSystemMove())) {
            m_dragging = true;
            // Keeps the grab point fixed: pressed at (510, 320) with the window at (400, 300), the
            // offset is (110, 20), so moving to (520, 330) puts the window at (410, 310).
            m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CUpdaterDlg::mouseMoveEvent(QMouseEvent* event) {
    // The button state is checked too, so a release that never arrived does not leave the window
    // following the mouse.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CUpdaterDlg::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging && event->button() == Qt::LeftButton) m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void CUpdaterDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isMinimized()) {
        const QSize s = m_icon.actualSize(QSize(32, 32));
        // Centred, with an odd remainder rounded up: a 32-pixel icon in a width of 41 starts at 5.
        painter.drawPixmap((width() - s.width() + 1) / 2, (height() - s.height() + 1) / 2,
                           m_icon.pixmap(s));
        return;
    }
    CMWnd::PaintWindow(painter, m_background, m_buffer);
    // Only full paints are counted and signalled; the minimized branch returns before this.
    ++m_paints;
    emit Painted();
}

#include "app/CUpdaterDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "app/CAboutDlg.h"
#include "app/CLaunchLine.h"
#include "platform/Desktop.h"
#include "platform/FileSystem.h"
#include "platform/Network.h"
#include "platform/Process.h"
#include "skin/SkinFont.h"
#include "skin/WindowShape.h"
#include "support/CClientConfig.h"
#include "support/CPRegistry.h"
#include "support/CPSingleInstance.h"
#include "support/Clock.h"
#include "support/PathUtils.h"
#include "support/PumpMessages.h"

std::atomic<int32_t> g_bUserCancel{0};

namespace {

// Widest tooltip line; longer lines break at blanks.
constexpr int kTipWidth = 400;

// Largest window side taken from the configuration; larger values are cut.
constexpr int kMaxWindowSide = 4096;

template <typename... A>
std::string Format(const char* fmt, A... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return {};
    std::string s(size_t(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), fmt, args...);
    s.resize(size_t(n));
    return s;
}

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
        const double s = size / 32.0;
        const QPointF arrow[] = {{12 * s, 6 * s},  {20 * s, 6 * s},  {20 * s, 15 * s},
                                 {26 * s, 15 * s}, {16 * s, 26 * s}, {6 * s, 15 * s},
                                 {12 * s, 15 * s}};
        p.drawPolygon(arrow, 7);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

bool IsPlainFile(const std::string& path) {
    const uint32_t attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

CUpdaterDlg::CUpdaterDlg(const CCommandLine& cmd, QWidget* parent)
    : QDialog(parent),
      m_texts{&m_titleText,     &m_stateText,     &m_speed1Text,    &m_speed2Text,
              &m_fileName1Text, &m_fileName2Text, &m_fullSpeedText, &m_remainTimeText,
              &m_fileSizeText,  &m_fileCountText},
      m_bars{&m_fullProgress, &m_progress1, &m_progress2},
      m_icon(MakeWindowIcon()),
      m_cmd(cmd) {
    m_update.SetOutbound(this);
    m_uiTest = m_cmd.IsUiTest();

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Tips follow the mouse whether or not the updater is the active application.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    // Template 102's six owner-drawn buttons; the configuration moves or hides them.
    auto make = [this](int id, const char* caption) {
        auto* b = new CImageButton(this);
        b->setText(QString::fromUtf8(caption));
        b->setObjectName(QString::number(id));
        b->setAutoDefault(false);
        return b;
    };
    m_btnX = make(IDC_X_BUTTON, "X");
    m_btnStart = make(IDC_START_BUTTON, "시작");
    m_btnOption = make(IDC_OPTION_BUTTON, "옵션");
    m_btnHomepage = make(IDC_HOMEPAGE_BUTTON, "홈페이지");
    m_btnFileCheck = make(IDC_FILE_CHECK_BUTTON, "파일 검사");
    m_btnCancel = make(IDCANCEL_BUTTON, "취소");
    connect(m_btnStart, &QPushButton::clicked, this, [this] { RunClient(); });
    connect(m_btnFileCheck, &QPushButton::clicked, this, [this] { StartFileCheck(); });
    connect(m_btnHomepage, &QPushButton::clicked, this, [this] { OpenHomepage(); });
    connect(m_btnOption, &QPushButton::clicked, this, [this] { RunOption(); });
    connect(m_btnX, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    // Alt+Space opens the window menu whichever child has the focus; as a plain key press it
    // would reach a focused button first, which takes the space as a click.
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    menuKey->setContext(Qt::WindowShortcut);
    connect(menuKey, &QShortcut::activated, this,
            [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });

    for (size_t i = 0; i < m_timers.size(); ++i) {
        const int id = TIMER_ID_FIRST + int(i);
        connect(&m_timers[i], &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState s) { OnActivateApp(s == Qt::ApplicationActive); });
}

CUpdaterDlg::~CUpdaterDlg() {
    {
        std::lock_guard<std::mutex> g(m_reportLock);
        m_alive = false;
    }
    m_update.SetOutbound(nullptr);
    for (QTimer& t : m_timers) t.stop();
    if (g_pUpdaterDlg == this) g_pUpdaterDlg = nullptr;
    // The engine (declared after the report lock) stops and waits for its threads when it is
    // destroyed; reports still arriving until then find m_alive false and touch nothing.
}

void CUpdaterDlg::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_update.m_log.WriteV(0, format, args);
    va_end(args);
}

bool CUpdaterDlg::Create() {
    winId();  // the native window exists (hidden) from here on, as a created dialog's does
    return OnInitDialog();
}

bool CUpdaterDlg::OnInitDialog() {
    Log("CUpdaterDlg::OnInitDialog() -1-");
    // The system menu (the context menu and Alt+Space) gets the About entry; see
    // ShowSystemMenu.
    setWindowIcon(m_icon);
    Log("CUpdaterDlg::OnInitDialog() -2-");
    g_pUpdaterDlg = this;

    CreateElements();
    Log("CUpdaterDlg::OnInitDialog() -3-");

    LoadClientConfig(GetProgramDirectory() + "u_client.ini");
    setWindowTitle(QString::fromUtf8(m_title));
    CreateToolTips();
    SetTimer(TIMER_ID_NOTICE, 50);

    if (m_uiTest) {
        showNormal();
    } else {
        EnableControls(false);
        if (m_noupdateNoshow == 0) showNormal();
        SetTimer(TIMER_ID_FIRST, 2000);
    }
    Log("CUpdaterDlg::OnInitDialog() -4-");
    return true;
}

void CUpdaterDlg::CreateElements() {
    const RECT none{};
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

// ---------------------------------------------------------------------------------------
// Configuration

int CUpdaterDlg::LoadClientConfig(const std::string& path) {
    m_configPath = path;
    CClientConfig config(path);
    m_loadConfig = &config;

    const MainSection main = config.ReadMainSection();
    m_updateUrl = main.updateUrl;
    m_updateUrl2 = main.updateUrl2;
    m_updateName = main.updateName;
    m_title = main.name + " -" + std::string(35, ' ');
    m_framePos = main.framePos;
    m_autoStart = main.autoStart;
    m_startClose = main.startClose;
    m_autoClose = main.autoClose;
    m_noupdateNoshow = main.noupdateNoshow;
    m_retryCount = main.retryCount;
    m_retryDelay = main.retryDelay;

    if (main.noticeShow == 1) {
        m_noticeUrl = main.noticeUrl;
        m_notice.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, main.noticePos, this,
                        IDC_NOTICE_VIEW);
        m_notice.SetNo3DBorder(true, false);
    }

    // The skin: background cut from the skin file, a buffer of its size, the shape without
    // the transparent colour. A relative image name is taken from the configuration's folder
    // (the program directory).
    CRBitmap skin;
    if (!main.imageName.empty()) {
        std::string image = NormalizePath(main.imageName);
        if (image[0] != '/') {
            std::string dir;
            SplitPath(GetFullPathName(path), nullptr, &dir, nullptr, nullptr, nullptr);
            image = dir + image;
        }
        skin.LoadFromFile(image);
    }
    m_background.CopyFrom(skin, main.mainImage);
    m_buffer.CreateCompatible(m_background.Width(), m_background.Height(), &m_background);
    QRegion shape;
    m_background.CreateRegion(shape, main.transColor);
    SetWindowShape(*this, shape);

    for (int n = 1; n <= 10; ++n) {
        const FontSection f = config.ReadFontSection(n);
        m_fonts[n - 1] = f.IsEmpty() ? std::nullopt
                                     : CreateSkinFont(f.name, f.size, f.weight, f.italic,
                                                      f.underline, f.strikeout);
    }

    LoadTextElement(m_titleText, "title_text");
    m_titleText.SetText(m_title);
    LoadTextElement(m_stateText, "state_text");
    LoadTextElement(m_fileName1Text, "current_file_name_1_text");
    LoadTextElement(m_fileName2Text, "current_file_name_2_text");
    LoadTextElement(m_speed1Text, "current_speed_1_text");
    LoadTextElement(m_speed2Text, "current_speed_2_text");
    LoadTextElement(m_fileCountText, "full_file_count_text");
    LoadTextElement(m_fullSpeedText, "full_speed_text");
    LoadTextElement(m_fileSizeText, "full_file_size_text");
    LoadTextElement(m_remainTimeText, "full_remain_time_text");
    LoadButtonElement(*m_btnStart, "start_button", skin);
    LoadButtonElement(*m_btnOption, "option_button", skin);
    LoadButtonElement(*m_btnHomepage, "homepage_button", skin);
    LoadButtonElement(*m_btnFileCheck, "file_check_button", skin);
    LoadButtonElement(*m_btnCancel, "cancel_button", skin);
    LoadButtonElement(*m_btnX, "x_button", skin);
    LoadProgressElement(m_fullProgress, "full_progress", skin);
    LoadProgressElement(m_progress1, "current_1_progress", skin);
    LoadProgressElement(m_progress2, "current_2_progress", skin);

    // The toolkit gives a zero-size window a default size; one pixel (masked away when the
    // skin gave no shape) stands in for it.
    const int w = std::clamp(main.mainImage.Width(), 1, kMaxWindowSide);
    const int h = std::clamp(main.mainImage.Height(), 1, kMaxWindowSide);
    resize(w, h);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2);
    }
    if (m_buffer.IsLoaded()) setAttribute(Qt::WA_OpaquePaintEvent);

    m_loadConfig = nullptr;
    return 1;
}

void CUpdaterDlg::LoadTextElement(CMStatic& element, const char* section) {
    const TextSection s = m_loadConfig->ReadTextSection(section);
    if (!s.show) {
        element.SetVisible(0);
        return;
    }
    uint32_t format = element.GetFormat();
    if (s.align == TextAlign::Right)
        format |= DT_RIGHT;
    else if (s.align == TextAlign::Center)
        format |= DT_CENTER;
    element.SetFormat(format);
    element.SetFont(FontSlot(s.fontSlot));
    element.SetColor(s.color);
    element.SetBounds(s.pos);
}

void CUpdaterDlg::LoadButtonElement(CImageButton& button, const char* section,
                                    const CRBitmap& skin) {
    const ButtonSection s = m_loadConfig->ReadButtonSection(section);
    if (!s.show) {
        button.hide();
        return;
    }
    button.NormalImage().CopyFrom(skin, s.imageNormal);
    button.OverImage().CopyFrom(skin, s.imageOver);
    button.DownImage().CopyFrom(skin, s.imageDown);
    if (s.hasDisable) button.DisableImage().CopyFrom(skin, s.imageDisable);
    button.InitOwnerDraw();
    button.setGeometry(s.pos.left, s.pos.top, std::clamp(s.pos.Width(), 0, kMaxWindowSide),
                       std::clamp(s.pos.Height(), 0, kMaxWindowSide));
    button.update();
}

void CUpdaterDlg::LoadProgressElement(CMProgressCtrl& bar, const char* section,
                                      const CRBitmap& skin) {
    const ProgressSection s = m_loadConfig->ReadProgressSection(section);
    if (!s.show) {
        bar.SetVisible(0);
        return;
    }
    bar.SetBounds(s.pos);
    bar.BackImage().CopyFrom(skin, s.imageBack);
    bar.BarImage().CopyFrom(skin, s.imageBar);
    bar.SetVertical(s.vertical);
}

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
    const std::string start = Format("시작\n%s(을)를 시작합니다.", m_title.c_str());
    const struct {
        CImageButton* button;
        std::string text;
    } tips[] = {
        {m_btnStart, start},
        {m_btnOption, "옵션\n옵션을 설정합니다."},
        {m_btnFileCheck, "파일검사\n전체 파일을 검사합니다."},
        {m_btnHomepage, "홈페이지\n홈페이지에 접속합니다."},
        {m_btnCancel, "종료\n업데이터를 종료합니다."},
        {m_btnX, "종료\n업데이터를 종료합니다."},
    };
    const QFontMetrics metrics(QToolTip::font());
    for (const auto& t : tips)
        t.button->setToolTip(WrapTipText(QString::fromUtf8(t.text), metrics, kTipWidth));
}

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
            if (word.isEmpty()) return;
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
        out << current + blanks;
    }
    return out.join('\n');
}

// ---------------------------------------------------------------------------------------
// Timers

void CUpdaterDlg::SetTimer(int id, int ms) {
    if (id < TIMER_ID_FIRST || id > TIMER_ID_CLOSE || m_destroyed) return;
    m_timers[size_t(id - TIMER_ID_FIRST)].start(std::max(ms, 0));
}

void CUpdaterDlg::KillTimer(int id) {
    if (id < TIMER_ID_FIRST || id > TIMER_ID_CLOSE) return;
    m_timers[size_t(id - TIMER_ID_FIRST)].stop();
}

bool CUpdaterDlg::IsTimerActive(int id) const {
    if (id < TIMER_ID_FIRST || id > TIMER_ID_CLOSE) return false;
    return m_timers[size_t(id - TIMER_ID_FIRST)].isActive();
}

void CUpdaterDlg::OnTimer(int id) {
    if (m_destroyed) return;
    switch (id) {
        case TIMER_ID_FIRST:
            OnTimerFirst();
            break;
        case TIMER_ID_NOTICE:
            KillTimer(TIMER_ID_NOTICE);
            if (!m_noticeUrl.empty() && m_notice.HasWindow()) m_notice.Navigate(m_noticeUrl);
            break;
        case TIMER_ID_FLASH:
            FlashWindow();
            break;
        case TIME_ID_UPDATE_NOT_CRCCHECK:
        case TIME_ID_UPDATE_CRCCHECK:
            OnTimerUpdate(id);
            break;
        case TIMER_ID_CLOSE:
            KillTimer(TIMER_ID_CLOSE);
            DestroyWindow();
            break;
        default:
            break;
    }
}

void CUpdaterDlg::OnTimerFirst() {
    Log("CUpdaterDlg::OnTimer(TIMER_ID_FIRST) -1-");
    KillTimer(TIMER_ID_FIRST);
    if (OneProgram().Create(nullptr) != 1) {
        Log("CUpdaterDlg::OnTimer(TIMER_ID_FIRST) - OneProgram.Create() == FALSE -2-");
        // Renamed so that the search below finds the other copy, never this one.
        setWindowTitle(QString::fromUtf8(Format("%s - Close Wait", m_title.c_str())));
        // The new title must reach the X server before the search on another connection.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        NativeWindow other = FindTopLevelWindow(GetWindowClass(this), m_title);
        if (other == NativeWindow(winId())) other = 0;
        if (other != 0) {
            Log("CUpdaterDlg::OnTimer(TIMER_ID_FIRST) - OneProgram.Create() == FALSE -3-");
            const int answer = MessageBoxOk(
                "프로그램이 중복실행되었습니다.\r\n\r\n실행중인 프로그램을 강제 종료하시겠습니까?",
                true);
            if (m_destroyed) return;
            if (answer != IDOK) {
                ActivateTopLevelWindow(other);
                SetTimer(TIMER_ID_CLOSE, 100);
                return;
            }
        } else {
            Log("CUpdaterDlg::OnTimer(TIMER_ID_FIRST) - OneProgram.Create() == FALSE -4-");
        }
        TerminateProcessesByName(GetProgramFileName());
        QThread::msleep(100);
        OneProgram().Create(nullptr);
    }
    SetTimer(TIME_ID_UPDATE_NOT_CRCCHECK, 200);
}

void CUpdaterDlg::OnTimerUpdate(int id) {
    Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -1-");
    KillTimer(id);
    // One run at a time. In UI test mode the file-check button stays usable, so its timer
    // (or a retry's) can come due while another run is prepared here or going; recreating the
    // engine then would pull its state from under the running threads.
    if (m_preparing || m_update.GetRunning() == 1) {
        Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) : busy");
        return;
    }
    m_preparing = true;
    struct Prepared {
        bool& flag;
        ~Prepared() { flag = false; }
    } prepared{m_preparing};

    int connected = 0;
    for (int ask = 0; ask < 5; ++ask) {
        connected = InternetGetConnectedState() ? 1 : 0;
        if (connected) break;
        PumpWait(1000);
        if (m_destroyed) return;
    }
    Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -2- %d", connected);
    if (!connected) Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -3- %d", 0);

    EnableControls(false);
    SetStateText("업데이트를 생성합니다.");
    if (m_destroyed) return;

    SetCurrentDir(GetProgramDirectory());
    Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -4- %s:%s",
        GetProgramDirectory().c_str(), GetCurrentDirectoryA().c_str());

    int bRtn = m_update.Create();
    if (bRtn == 0 && !m_updateName.empty())
        bRtn = m_update.Create(m_updateUrl, m_updateUrl2, m_updateName);
    if (m_destroyed) return;

    if (bRtn == 1) {
        Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) ( bRtn == TRUE ) -1-");
        SetStateText("업데이트를 시작합니다.");
        if (m_destroyed) return;
        if (m_update.Update(id == TIME_ID_UPDATE_CRCCHECK ? 1 : 0) != 0) return;

        Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) ( bRtn == TRUE ) -2-");
        if (RetryUpdate() == 1) return;
        const int code = m_update.GetLastError();
        SetStateText(Format("업데이트 시작이 실패하였습니다. (코드:%d)", code));
        if (m_destroyed) return;
        EnableControls(true);
        MessageBoxOk(
            Format("업데이트 시작이 실패하였습니다. (이름:%s,코드:%d)\r\n프로그램을 실행 할 "
                   "수는 있으나 최신버전을 보장하지 않습니다.",
                   m_updateName.c_str(), code),
            false);
        if (m_destroyed) return;
    } else {
        Log("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) ( bRtn == FALSE ) -1-");
        SetStateText(Format("업데이트 생성이 실패하였습니다. (코드:%d)", m_update.GetLastError()));
        if (m_destroyed) return;
        EnableControls(true);
    }
    if (m_autoStart == 1) RunClient();
}

void CUpdaterDlg::DestroyWindow() {
    if (m_destroyed) return;
    m_destroyed = true;
    for (QTimer& t : m_timers) t.stop();
    hide();
    // The window is the application's main window: its end ends the message loop (and any
    // wait or message box still running inside a handler).
    QCoreApplication::quit();
}

int CUpdaterDlg::RetryUpdate() {
    const int code = m_update.GetLastError();
    if (code == 0 || code == 3070) return 0;
    if (m_retryCount <= 0) return 0;
    const int left = --m_retryCount;
    SetStateText(Format("업데이트를 재시도 합니다. (%d,코드:%d)", left, code));
    PumpWait(m_retryDelay);
    if (m_destroyed) return 1;
    SetTimer(TIME_ID_UPDATE_NOT_CRCCHECK, 200);
    return 1;
}

void CUpdaterDlg::PumpWait(int ms) {
    if (ms < 0 || m_destroyed) return;
    // The nested loop dispatches timers, presses and paints; the end of the main loop
    // (DestroyWindow) ends it at once.
    QEventLoop loop;
    QTimer done;
    done.setSingleShot(true);
    connect(&done, &QTimer::timeout, &loop, &QEventLoop::quit);
    done.start(ms);
    loop.exec();
}

void CUpdaterDlg::SetStateText(const std::string& text) {
    Log("CUpdaterDlg::SetStateText : %s", text.c_str());
    m_stateText.SetText(text);
    PumpMessages();
}

void CUpdaterDlg::EnableControls(bool enable) {
    // In UI test mode the buttons stay usable throughout.
    if (enable || !m_uiTest) {
        m_btnStart->setEnabled(enable);
        m_btnOption->setEnabled(enable);
        m_btnFileCheck->setEnabled(enable);
    }
    if (enable) {
        m_btnStart->setDefault(true);
        m_btnStart->setFocus();
        EnableCloseButtons(true);
        if (!m_bActiveApp) {
            FlashWindow();
            SetTimer(TIMER_ID_FLASH, 1300);
        }
    } else {
        m_btnHomepage->setDefault(true);
        m_btnHomepage->setFocus();
    }
}

void CUpdaterDlg::EnableCloseButtons(bool enable) {
    m_btnX->setEnabled(enable);
    m_btnCancel->setEnabled(enable);
}

void CUpdaterDlg::FlashWindow() {
    if (isVisible()) QApplication::alert(this, 1000);
}

void CUpdaterDlg::OnActivateApp(bool active) {
    m_bActiveApp = active;
    if (active) KillTimer(TIMER_ID_FLASH);
}

// ---------------------------------------------------------------------------------------
// Reports of the engine (any thread)

void CUpdaterDlg::PostToWindow(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void CUpdaterDlg::PostProgress() {
    // Caller holds m_reportLock. One pending hand-over at a time: the window always applies
    // the meter's latest values, so a busy window never falls behind the workers.
    if (m_progressPosted) return;
    m_progressPosted = true;
    PostToWindow([this] { ApplyProgress(); });
}

void CUpdaterDlg::OnStartUpdate(int total_size, int total_count) {
    std::lock_guard<std::mutex> g(m_reportLock);
    if (!m_alive) return;
    m_meter.StartUpdate(total_size);
    PostToWindow([this, total_count] { OnStartUpdateOnWindow(total_count); });
    PostProgress();
}

void CUpdaterDlg::OnStartUpdateOnWindow(int total_count) {
    if (m_destroyed) return;
    if (total_count > 0 && (!isVisible() || isMinimized())) showNormal();
    SetStateText("업데이트를 진행합니다.");
}

void CUpdaterDlg::OnEndUpdate(int ok) {
    std::lock_guard<std::mutex> g(m_reportLock);
    if (!m_alive) return;
    PostToWindow([this, ok] { OnEndUpdateOnWindow(ok); });
}

void CUpdaterDlg::OnCheckItem(const char* file_name) {
    std::string text = Format("업데이트 파일을 검사합니다. '%s'", file_name ? file_name : "");
    std::lock_guard<std::mutex> g(m_reportLock);
    if (!m_alive) return;
    // Only the latest check text can be seen; a burst of checks becomes one update.
    const bool posted = !m_checkText.empty();
    m_checkText = std::move(text);
    if (posted) return;
    PostToWindow([this] {
        std::string text;
        {
            std::lock_guard<std::mutex> g(m_reportLock);
            text.swap(m_checkText);
        }
        if (!m_destroyed && !text.empty()) SetStateText(text);
    });
}

void CUpdaterDlg::OnItemBegin(int worker, const char* file_name, int size) {
    std::lock_guard<std::mutex> g(m_reportLock);
    if (!m_alive) return;
    if (m_meter.ItemBegin(worker, file_name ? file_name : "", size, m_update.GetTotalCount(),
                          m_update.GetRemainCount()))
        PostProgress();
}

void CUpdaterDlg::OnItemEnd(int, const char*, int, int) {}

void CUpdaterDlg::OnItemProgress(int worker, const char*, int chunk, int received, int size) {
    std::lock_guard<std::mutex> g(m_reportLock);
    if (!m_alive) return;
    if (m_meter.ItemProgress(worker, chunk, received, size)) PostProgress();
}

void CUpdaterDlg::ApplyProgress() {
    ProgressDisplay d;
    {
        std::lock_guard<std::mutex> g(m_reportLock);
        m_progressPosted = false;
        d = m_meter.Snapshot();
    }
    g_bRepaint = 0;
    m_fileCountText.SetText(d.count);
    m_fileName1Text.SetText(d.fileName[0]);
    m_fileName2Text.SetText(d.fileName[1]);
    m_speed1Text.SetText(d.speed[0]);
    m_speed2Text.SetText(d.speed[1]);
    m_fileSizeText.SetText(d.size);
    m_fullSpeedText.SetText(d.fullSpeed);
    m_remainTimeText.SetText(d.remain);
    const ProgressBarValue* values[3] = {&d.full, &d.worker[0], &d.worker[1]};
    for (int i = 0; i < 3; ++i) {
        m_bars[size_t(i)]->SetRange(values[i]->lower, values[i]->upper);
        m_bars[size_t(i)]->SetPos(values[i]->pos);
    }
    g_bRepaint = 1;
    update();
}

// ---------------------------------------------------------------------------------------
// End of a run, programs

void CUpdaterDlg::OnEndUpdateOnWindow(int ok) {
    if (m_destroyed) return;
    if (ok == 1) {
        Log("CUpdaterDlg::OnEndUpdate(TRUE) -1-");
        SetStateText("업데이트가 완료되었습니다.");
        if (m_destroyed) return;
        EnableControls(true);
        if (HandOverToChanger() == 1) {
            SetTimer(TIMER_ID_CLOSE, 100);
            return;
        }
    } else {
        Log("CUpdaterDlg::OnEndUpdate(FALSE) -1-");
        if (RetryUpdate() == 1) return;
        Log("CUpdaterDlg::OnEndUpdate(FALSE) -2-");
        SetStateText(Format("업데이트가 실패하였습니다. (코드:%d)", m_update.GetLastError()));
        if (m_destroyed) return;
        EnableControls(true);
    }
    if (m_autoStart == 1 && g_bUserCancel == 0) RunClient();
    if (m_destroyed) return;
    if (m_autoClose == 1) SetTimer(TIMER_ID_CLOSE, 100);
}

void CUpdaterDlg::RunClient() {
    const CClientConfig config(m_configPath);
    const std::string appName = config.ReadString("main", "app_name", "");
    const std::string params =
        CLaunchLine::ClientParams(config.ReadString("main", "app_param", ""), m_cmd);
    if (!appName.empty()) {
        const std::string command = CLaunchLine::ClientCommand(appName, params);
        const uint32_t result = WinExec(command, SW_SHOWNORMAL);
        Log("CUpdaterDlg::RunClient : (cmd:%s, result:%u)", command.c_str(), result);
        if (result < 31)
            MessageBoxOk(Format("'%s%s'(을)를 실행 할 수 없습니다.", GetCurrentDir().c_str(),
                                appName.c_str()),
                         false);
        if (m_destroyed) return;
    }
    if (m_startClose == 1) SetTimer(TIMER_ID_CLOSE, 100);
}

int CUpdaterDlg::HandOverToChanger() {
    if (!IsPlainFile("u_client.tmp")) return 0;
    const CPRegistry registry("PelmorUpdate", "SOFTWARE", HKEY_LOCAL_MACHINE);
    const int64_t last = int32_t(registry.ReadDword(m_title.c_str(), "LastChange", 0));
    const int64_t now = int64_t(std::time(nullptr));
    if (last + 60 >= now) {
        Log("CUpdaterDlg::HandOverToChanger : skipped (last:%lld, now:%lld)", (long long)last,
            (long long)now);
        return 0;
    }
    registry.WriteDword(m_title.c_str(), "LastChange", uint32_t(now));
    const std::string command =
        CLaunchLine::ChangerCommand(GetProgramFileName(), CLaunchLine::PassThrough(m_cmd));
    const uint32_t result = WinExec(command, SW_SHOWNORMAL);
    Log("CUpdaterDlg::HandOverToChanger : (cmd:%s, result:%u)", command.c_str(), result);
    return 1;
}

void CUpdaterDlg::RunOption() {
    const CClientConfig config(m_configPath);
    const std::string name = config.ReadString("main", "option_name", "");
    const std::string param = config.ReadString("main", "option_param", "");
    if (name.empty()) return;
    const std::string command = CLaunchLine::OptionCommand(name, param);
    const uint32_t result = WinExec(command, SW_SHOWNORMAL);
    Log("CUpdaterDlg::RunOption : (cmd:%s, result:%u)", command.c_str(), result);
    if (result < 31) MessageBoxOk(Format("'%s'(을)를 실행 할 수 없습니다.", name.c_str()), false);
}

// ---------------------------------------------------------------------------------------
// Commands

void CUpdaterDlg::StartFileCheck() { SetTimer(TIME_ID_UPDATE_CRCCHECK, 300); }

void CUpdaterDlg::OpenHomepage() {
    const std::string homepage = CClientConfig(m_configPath).ReadString("main", "homepage", "");
    if (!homepage.empty()) ShellExecute("open", homepage);
}

void CUpdaterDlg::OnOK() {}

void CUpdaterDlg::OnCancel() {
    if (m_destroyed) return;
    if (m_update.GetRunning() == 1 && g_bUserCancel == 0) {
        if (MessageBoxOk("업데이트를 취소하시겠습니까?", true) != IDOK) return;
        if (m_destroyed) return;
        g_bUserCancel = 1;
        m_retryCount = 0;
    }
    m_update.Stop();
    SetTimer(TIMER_ID_CLOSE, 100);
}

void CUpdaterDlg::accept() { OnOK(); }
void CUpdaterDlg::reject() { OnCancel(); }

void CUpdaterDlg::closeEvent(QCloseEvent* event) {
    if (m_destroyed) {
        event->accept();
        return;
    }
    event->ignore();
    OnCancel();
}

int CUpdaterDlg::MessageBoxOk(const std::string& text, bool okCancel) {
    Log("CUpdaterDlg::MessageBox : %s", text.c_str());
    return MessageBox(isVisible() ? this : nullptr, text, "", okCancel ? MB_OKCANCEL : MB_OK);
}

void CUpdaterDlg::OnSysCommand(int id) {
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
    const bool inFrame = p.x() >= m_framePos.left && p.x() < m_framePos.right &&
                         p.y() >= m_framePos.top && p.y() < m_framePos.bottom;
    if (event->button() == Qt::LeftButton && inFrame) {
        // The window manager moves the window when it can; otherwise the window follows the
        // mouse itself until the button is released.
        QWindow* w = windowHandle();
        if (!(w && w->startSystemMove())) {
            m_dragging = true;
            m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CUpdaterDlg::mouseMoveEvent(QMouseEvent* event) {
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
        painter.drawPixmap((width() - s.width() + 1) / 2, (height() - s.height() + 1) / 2,
                           m_icon.pixmap(s));
        return;
    }
    CMWnd::PaintWindow(painter, m_background, m_buffer);
    ++m_paints;
    emit Painted();
}

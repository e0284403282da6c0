/*
 * Shows the updater as a skinned Win32 window and passes the user's clicks on. Create works from
 * the path and section SetSkin stored: one image, configured or drawn by the built-in skin,
 * supplies background, bars and buttons. Window messages reach Handle, which gives button ids to
 * the command handler and serves the notice link and About box itself. Timer ticks arrive in
 * OnTimer. Close sets m_closed, after which commands, new timers and ticks are dropped.
 */
#include "app/CUpdaterDlgWin.h"

#include "app/ButtonTips.h"
#include "app/CProgressMeter.h"
#include "app/TimerIds.h"
#include "skin/SkinPlan.h"
#include "support/CClientConfig.h"
#include "platform/WinText_win.h"

#include <shellapi.h>

namespace {

void ShellOpen(const std::string& address) {
    ShellExecuteW(nullptr, L"open", platform::win::Widen(address).c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
}

}  // namespace

// m_timers is built from *m_loop, so m_loop has to be declared before it in the class: members are
// initialised in declaration order, whatever this list says.
CUpdaterDlgWin::CUpdaterDlgWin(bool notice)
    : m_notice(notice),
      m_skin(notice),
      m_opener(&ShellOpen),
      m_loop(MakeEventLoop()),
      m_timers(*m_loop, {TIMER_ID_NOTICE, TIMER_ID_FLASH}, [this](int id) { OnTimer(id); }) {}

CUpdaterDlgWin::~CUpdaterDlgWin() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_timers.KillAll();
}

void CUpdaterDlgWin::SetSkin(const std::string& configPath, const MainSection& main) {
    m_configPath = configPath;
    m_main = main;
}

// Slots count from 0. With nothing configured, slot 1 gives the built-in font under the built-in
// skin and null under a configured one; slot -1 is always null.
HFONT CUpdaterDlgWin::Font(int slot) const {
    if (slot < 0 || slot >= int(m_fonts.size())) return nullptr;
    if (HFONT configured = m_fonts[size_t(slot)].Handle()) return configured;
    // The built-in skin's texts name slots 0 and 1; a configured font there is kept.
    return m_default && slot < 2 ? m_skin.Font(slot) : nullptr;
}

// False means the built-in skin could not be used, or the window or one of its buttons could not
// be made. A bad configured image alone is no failure.
bool CUpdaterDlgWin::Create(const std::string& title) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_title = title;
    const std::string image = SkinImagePath(m_configPath, m_main.imageName);
    m_default = image.empty() || !m_image.LoadFromFile(image);
    if (m_default && !m_skin.Draw(m_image)) return false;
    SkinPlan plan = PlanSkin(m_main, m_default ? &m_skin : nullptr);
    const platform::RECT& cut = plan.mainImage;
    // Widened before subtracting: left -2000000000 and right 2000000000 give 4000000000, which a
    // 32-bit int cannot hold.
    const int64_t width = int64_t(cut.right) - cut.left, height = int64_t(cut.bottom) - cut.top;
    const bool fits =
        width > 0 && height > 0 && width <= kMaxSkinWindowSide && height <= kMaxSkinWindowSide;
    if (!m_default && !(fits && m_window.Background().CopyFrom(m_image, cut))) {
        // A background the configuration cuts wrongly: the built-in skin instead of none.
        m_default = true;
        if (!m_skin.Draw(m_image)) return false;
        // The old plan's rectangles belong to the configured image, which Draw has just replaced,
        // so the plan is made again for the new one.
        plan = PlanSkin(m_main, &m_skin);
    }
    if (m_default && !m_window.Background().CopyFrom(m_image, plan.mainImage)) return false;
    // In the middle of the work area, as the Qt window is placed on its screen.
    RECT area{0, 0, 0, 0};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // Needs the background copied already, as its size is used. Adding area.left respects a
    // taskbar on the left: a work area from 60 to 1920 and a width of 500 give 60 + (1860 - 500) /
    // 2 = 740.
    const int x = area.left + (area.right - area.left - m_window.Background().Width()) / 2;
    const int y = area.top + (area.bottom - area.top - m_window.Background().Height()) / 2;
    if (!m_window.Create(title, x, y, plan.transColor)) return false;
    m_window.SetDragArea(plan.framePos);
    m_window.SetHandler([this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
        return Handle(message, wParam, lParam, result);
    });
    BuildSystemMenu();
    const CClientConfig config(m_configPath);
    // Section numbers start at 1 and slots at 0: font section 1 fills slot 0. This runs before the
    // texts below, because Font reads these handles.
    for (size_t n = 0; n < m_fonts.size(); ++n) {
        const FontSection f = config.ReadFontSection(int(n) + 1);
        if (!f.IsEmpty())
            m_fonts[n].Create(f.name, f.size, f.weight, f.italic, f.underline, f.strikeout);
    }

    CWinElementList& list = m_window.Elements();
    list.SetRepaint(false);
    for (size_t i = 0; i < m_texts.size(); ++i) {
        // The index fixes each text's role: 0 is the title, 1 the state line, and ShowProgress
        // fills 2 to 9.
        const char* section = kTextSections[i];
        const TextSection s = m_default ? m_skin.Text(section) : config.ReadTextSection(section);
        // The file names are cut in their middle, as paths.
        uint32_t format = i == 2 || i == 4 ? DT_PATH_ELLIPSIS : 0;
        format |= s.align == TextAlign::Center  ? DT_CENTER
                  : s.align == TextAlign::Right ? DT_RIGHT
                                                : DT_LEFT;
        m_texts[i].Create(list, format, s.pos);
        m_texts[i].SetFont(Font(s.fontSlot));
        m_texts[i].SetColor(s.color);
        m_texts[i].SetVisible(s.show);
    }
    m_texts[0].SetText(title);
    if (m_notice) {
        // The address in the notice area: a click on it opens the page.
        m_noticeLink.Create(list, DT_CENTER | DT_PATH_ELLIPSIS, plan.noticePos);
        // Unlike the texts above, the link takes the built-in font directly under the built-in
        // skin, even if slot 0 has a configured one.
        m_noticeLink.SetFont(m_default ? m_skin.Font(0) : Font(0));
        m_noticeLink.SetColor(CDefaultSkinLayout::kBarFill);
        m_noticeLink.SetVisible(true);
    }
    for (size_t i = 0; i < m_bars.size(); ++i) {
        const char* section = CDefaultSkinLayout::kBars[i];
        const ProgressSection s =
            m_default ? m_skin.Bar(section) : config.ReadProgressSection(section);
        m_bars[i].Create(list, s.vertical ? CWinProgress::kVertical : 0, s.pos);
        m_bars[i].BackImage().CopyFrom(m_image, s.imageBack);
        m_bars[i].BarImage().CopyFrom(m_image, s.imageBar);
        m_bars[i].SetVisible(s.show);
    }
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const char* section = kButtonSlots[i].section;
        const ButtonSection s =
            m_default ? m_skin.Button(section) : config.ReadButtonSection(section);
        CWinImageButton& b = m_buttons[i];
        if (!b.Create(m_window.Window(), kButtonSlots[i].id, s.pos)) return false;
        b.NormalImage().CopyFrom(m_image, s.imageNormal);
        b.OverImage().CopyFrom(m_image, s.imageOver);
        b.DownImage().CopyFrom(m_image, s.imageDown);
        if (s.hasDisable) b.DisableImage().CopyFrom(m_image, s.imageDisable);
        b.InitOwnerDraw();
        if (!s.show) ShowWindow(b.Window(), SW_HIDE);
        m_window.AddTooltip(b.Window(), ButtonTip(kButtonSlots[i].id, title));
    }
    list.SetRepaint(true);
    list.Invalidate();
    return true;
}

void CUpdaterDlgWin::BuildSystemMenu() const {
    // As the Qt window's menu: minimise, close, and the About box.
    HMENU menu = GetSystemMenu(m_window.Window(), FALSE);
    if (!menu) return;
    // Backwards, because deleting by position moves the later items up.
    for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
        const UINT id = GetMenuItemID(menu, i);
        if (id != SC_MINIMIZE && id != SC_CLOSE) DeleteMenu(menu, UINT(i), MF_BYPOSITION);
    }
    ModifyMenuW(menu, SC_MINIMIZE, MF_BYCOMMAND | MF_STRING, SC_MINIMIZE,
                platform::win::Widen("최소화(&N)").c_str());
    ModifyMenuW(menu, SC_CLOSE, MF_BYCOMMAND | MF_STRING, SC_CLOSE,
                platform::win::Widen("닫기(&C)").c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, platform::win::Widen("Updater 정보(&A)...").c_str());
}

void CUpdaterDlgWin::ShowAbout() const {
    MessageBoxW(m_window.Window(),
                platform::win::Widen("Updater 1.0 - PelmorUpdate\n .\n .").c_str(),
                platform::win::Widen("Updater 정보").c_str(), MB_OK);
}

// Takes client coordinates; a link from 10 to 110 takes x = 109 but not 110. Without text it
// cannot be clicked, so it is dead until the notice timer fills it.
bool CUpdaterDlgWin::InNoticeLink(POINT at) const {
    if (!m_noticeLink.Listed() || m_noticeLink.Text().empty()) return false;
    const platform::RECT r = m_noticeLink.Bounds();
    return at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom;
}

// Returns true when the message is dealt with and *result holds the answer; false leaves it to the
// window's further handling.
bool CUpdaterDlgWin::Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) return false;
            if (m_commands && !m_closed) m_commands(LOWORD(wParam));
            *result = 0;
            return true;
        case WM_CLOSE:  // Alt+F4 and the window menu's close ask as the close buttons do
            // Taking the message keeps the default handling from destroying the window; the
            // command handler decides whether to close.
            if (m_commands && !m_closed) m_commands(IDCANCEL_BUTTON);
            *result = 0;
            return true;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of wParam itself, so they are masked off before
            // comparing.
            if ((wParam & 0xFFF0) != IDM_ABOUTBOX) return false;
            ShowAbout();
            *result = 0;
            return true;
        // lParam holds screen coordinates, negative on a monitor left of the main one; short keeps
        // the sign, so 0xFFF6 becomes -10.
        case WM_CONTEXTMENU: {
            // The window menu, also where the skin leaves no caption to click.
            const UINT chosen = UINT(TrackPopupMenu(
                GetSystemMenu(m_window.Window(), FALSE), TPM_RETURNCMD | TPM_RIGHTBUTTON,
                short(LOWORD(lParam)), short(HIWORD(lParam)), 0, m_window.Window(), nullptr));
            // TPM_RETURNCMD makes the menu return the chosen id instead of sending it, so it is
            // sent here; 0 means dismissed without a choice.
            if (chosen) SendMessageW(m_window.Window(), WM_SYSCOMMAND, chosen, 0);
            *result = 0;
            return true;
        }
        case WM_ACTIVATEAPP:
            m_activeApp = wParam != FALSE;
            if (m_activeApp) KillTimer(TIMER_ID_FLASH);
            return false;
        case WM_LBUTTONUP:
            if (!InNoticeLink({short(LOWORD(lParam)), short(HIWORD(lParam))})) return false;
            Open(m_noticeLink.Text());
            *result = 0;
            return true;
        // This message carries no pointer position, so it is fetched and turned into client
        // coordinates. Answering TRUE keeps the default handling from replacing the hand.
        case WM_SETCURSOR: {
            POINT at{};
            GetCursorPos(&at);
            ScreenToClient(m_window.Window(), &at);
            if (!InNoticeLink(at)) return false;
            SetCursor(LoadCursorA(nullptr, IDC_HAND));
            *result = TRUE;
            return true;
        }
        default:
            return false;
    }
}

void CUpdaterDlgWin::Open(const std::string& address) const {
    if (!address.empty() && m_opener) m_opener(address);
}

void CUpdaterDlgWin::SetTimer(int id, int ms) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // Refused after Close, so nothing can restart what KillAll stopped.
    if (m_closed) return;
    m_timers.Set(id, ms);
}

void CUpdaterDlgWin::KillTimer(int id) { m_timers.Kill(id); }

bool CUpdaterDlgWin::IsTimerActive(int id) const { return m_timers.IsActive(id); }

void CUpdaterDlgWin::OnTimer(int id) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_closed) return;
    switch (id) {
        case TIMER_ID_NOTICE:
            // Stopped at its first tick, because the notice text is set only once.
            KillTimer(TIMER_ID_NOTICE);
            // No HTML control here: the notice area offers the page's address instead.
            if (m_noticeLink.Listed()) m_noticeLink.SetText(m_noticeUrl);
            break;
        case TIMER_ID_FLASH:
            FlashWindow();
            break;
        default:
            break;
    }
}

void CUpdaterDlgWin::FlashWindow() const {
    const HWND window = m_window.Window();
    if (!window || !IsWindowVisible(window)) return;
    FLASHWINFO flash{sizeof flash, window, FLASHW_ALL, 1, 0};
    FlashWindowEx(&flash);
}

void CUpdaterDlgWin::SetStateText(const std::string& text) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_texts[1].SetText(text);
}

void CUpdaterDlgWin::ShowProgress(const ProgressDisplay& d) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    CWinElementList& list = m_window.Elements();
    list.SetRepaint(false);
    // Order matters: entry i goes to text i + 2, so fileName[1] at index 2 lands in text 4, one of
    // the two cut as paths.
    const std::string* texts[] = {&d.fileName[0], &d.speed[0], &d.fileName[1], &d.speed[1],
                                  &d.count,       &d.size,     &d.fullSpeed,   &d.remain};
    for (size_t i = 0; i < 8; ++i) m_texts[i + 2].SetText(*texts[i]);
    const ProgressBarValue* values[3] = {&d.full, &d.worker[0], &d.worker[1]};
    for (size_t i = 0; i < m_bars.size(); ++i) {
        const ProgressBarValue v = values[i]->Fit32();
        m_bars[i].SetRange(int32_t(v.lower), int32_t(v.upper));
        m_bars[i].SetPos(int32_t(v.pos));
    }
    list.SetRepaint(true);
    list.Invalidate();
}

void CUpdaterDlgWin::EnableControls(bool enable) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // In UI test mode the buttons stay usable throughout.
    if (!enable && m_uiTest) return;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const int id = kButtonSlots[i].id;
        const bool command =
            id == IDC_START_BUTTON || id == IDC_OPTION_BUTTON || id == IDC_FILE_CHECK_BUTTON;
        // Enabling also enables closing; disabling leaves the close buttons as they are.
        if (command || (enable && (id == IDC_X_BUTTON || id == IDCANCEL_BUTTON)))
            EnableWindow(m_buttons[i].Window(), enable ? TRUE : FALSE);
    }
    // With another program in front, the window flashes at once and then every 1300 ms until
    // WM_ACTIVATEAPP or Close stops the timer.
    if (enable && !m_activeApp) {
        FlashWindow();
        SetTimer(TIMER_ID_FLASH, 1300);
    }
}

void CUpdaterDlgWin::RunStarted(int totalCount) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const HWND window = m_window.Window();
    // Brings up a window that started hidden or was minimised; a count of 0 leaves it as it is.
    if (totalCount > 0 && window && (!IsWindowVisible(window) || IsIconic(window)))
        ShowWindow(window, SW_SHOWNORMAL);
}

// Returns IDOK or IDCANCEL, or 0 when there is no window or the box failed. Close may have run by
// the time it returns.
int CUpdaterDlgWin::ShowMessage(const std::string& text, bool okCancel) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const HWND window = m_window.Window();
    if (!window) return 0;
    // The box runs its own message loop on this thread: timers and posted calls go on.
    const int answer =
        MessageBoxW(IsWindowVisible(window) ? window : nullptr, platform::win::Widen(text).c_str(),
                    platform::win::Widen(m_title).c_str(), okCancel ? MB_OKCANCEL : MB_OK);
    if (answer == IDOK || answer == IDCANCEL) return answer;
    return 0;
}

// Gives the other copy's window handle as a number, 0 for none. m_title keeps the original name,
// which the search needs.
uint64_t CUpdaterDlgWin::FindOtherInstance() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const HWND window = m_window.Window();
    if (!window) return 0;
    // Renamed so that the search finds the other copy, never this one.
    SetWindowTextW(window, platform::win::Widen(m_title + " - Close Wait").c_str());
    const HWND other =
        FindWindowW(CWinSkinWindow::kClassName, platform::win::Widen(m_title).c_str());
    return other && other != window ? uint64_t(reinterpret_cast<uintptr_t>(other)) : 0;
}

void CUpdaterDlgWin::ActivateOtherInstance(uint64_t other) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): FindOtherInstance's handle as it gave it.
    const HWND window = reinterpret_cast<HWND>(uintptr_t(other));
    // The other copy may have ended since the search, so its handle is checked before use.
    if (!window || !IsWindow(window)) return;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

void CUpdaterDlgWin::Close() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_closed) return;
    // Set first, so commands and timers arising from the steps below are already refused. Quit
    // code 0 makes CWinUpdaterWindow::Run return the controller's status.
    m_closed = true;
    m_timers.KillAll();
    if (m_window.Window()) ShowWindow(m_window.Window(), SW_HIDE);
    // The end of the program's loop ends any wait or message box running inside a handler.
    PostQuitMessage(0);
}

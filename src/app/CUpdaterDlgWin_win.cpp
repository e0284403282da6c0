#include "app/CUpdaterDlgWin.h"

#include "app/ButtonTips.h"
#include "app/CProgressMeter.h"
#include "platform/WinText_win.h"

CUpdaterDlgWin::CUpdaterDlgWin(bool notice) : m_skin(notice) {}

CUpdaterDlgWin::~CUpdaterDlgWin() { DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker); }

bool CUpdaterDlgWin::Create(const std::string& title) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_title = title;
    if (!m_skin.Draw(m_image)) return false;
    if (!m_window.Background().CopyFrom(m_image, m_skin.MainImage())) return false;
    if (!m_window.Create(title, CW_USEDEFAULT, CW_USEDEFAULT, CDefaultSkinLayout::kTransparent))
        return false;
    m_window.SetDragArea(m_skin.FramePos());

    CWinElementList& list = m_window.Elements();
    list.SetRepaint(false);
    for (size_t i = 0; i < m_texts.size(); ++i) {
        const TextSection s = m_skin.Text(kTextSections[i]);
        const uint32_t format = s.align == TextAlign::Center  ? DT_CENTER
                                : s.align == TextAlign::Right ? DT_RIGHT
                                                              : DT_LEFT;
        m_texts[i].Create(list, format, s.pos);
        m_texts[i].SetFont(m_skin.Font(s.fontSlot));
        m_texts[i].SetColor(s.color);
        m_texts[i].SetVisible(s.show);
    }
    m_texts[0].SetText(title);
    for (size_t i = 0; i < m_bars.size(); ++i) {
        const ProgressSection s = m_skin.Bar(CDefaultSkinLayout::kBars[i]);
        m_bars[i].Create(list, 0, s.pos);
        m_bars[i].BackImage().CopyFrom(m_image, s.imageBack);
        m_bars[i].BarImage().CopyFrom(m_image, s.imageBar);
    }
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const ButtonSection s = m_skin.Button(kButtonSlots[i].section);
        CWinImageButton& b = m_buttons[i];
        if (!b.Create(m_window.Window(), kButtonSlots[i].id, s.pos)) return false;
        b.NormalImage().CopyFrom(m_image, s.imageNormal);
        b.OverImage().CopyFrom(m_image, s.imageOver);
        b.DownImage().CopyFrom(m_image, s.imageDown);
        if (s.hasDisable) b.DisableImage().CopyFrom(m_image, s.imageDisable);
        b.InitOwnerDraw();
        m_window.AddTooltip(b.Window(), ButtonTip(kButtonSlots[i].id, title));
    }
    list.SetRepaint(true);
    list.Invalidate();
    return true;
}

void CUpdaterDlgWin::SetStateText(const std::string& text) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_texts[1].SetText(text);
}

void CUpdaterDlgWin::ShowProgress(const ProgressDisplay& d) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    CWinElementList& list = m_window.Elements();
    list.SetRepaint(false);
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
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const int id = kButtonSlots[i].id;
        const bool command =
            id == IDC_START_BUTTON || id == IDC_OPTION_BUTTON || id == IDC_FILE_CHECK_BUTTON;
        // Enabling also enables closing; disabling leaves the close buttons as they are.
        if (command || (enable && (id == IDC_X_BUTTON || id == IDCANCEL_BUTTON)))
            EnableWindow(m_buttons[i].Window(), enable ? TRUE : FALSE);
    }
}

void CUpdaterDlgWin::RunStarted(int totalCount) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    const HWND window = m_window.Window();
    if (totalCount > 0 && window && (!IsWindowVisible(window) || IsIconic(window)))
        ShowWindow(window, SW_SHOWNORMAL);
}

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
    if (!window || !IsWindow(window)) return;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

void CUpdaterDlgWin::Close() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_closed) return;
    m_closed = true;
    if (m_window.Window()) ShowWindow(m_window.Window(), SW_HIDE);
    // The end of the program's loop ends any wait or message box running inside a handler.
    PostQuitMessage(0);
}

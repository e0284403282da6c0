/*
 * Makes a shaped popup window from a loaded background bitmap and routes its messages. Create
 * needs the background filled first: it sizes the drawing buffer and the window from it, then
 * stores the object's address in the window's user data, where WindowProc finds it. From then on a
 * message goes to the owner's handler first, then to the painting and dragging here, and last to
 * DefWindowProcW. Destruction cuts that link before the window goes.
 */
#include "skin_win/CWinSkinWindow.h"

#include "platform/WinText_win.h"

#include <commctrl.h>

namespace {

// DefWindowProcW answers a caption press with the system's own move loop, which this captionless
// window gets by sending itself HTCAPTION. Any mouse capture is released first because the move
// loop takes the mouse itself.
void StartCaptionDrag(HWND window, POINT screen) {
    ReleaseCapture();
    SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(screen.x, screen.y));
}

}  // namespace

CWinSkinWindow::CWinSkinWindow() : m_dragStarter(&StartCaptionDrag) {}

CWinSkinWindow::~CWinSkinWindow() {
    m_elements.SetWindow(nullptr);
    if (m_window) {
        // DestroyWindow still sends messages such as WM_DESTROY. With the user data cleared they
        // go to DefWindowProcW and no longer reach the owner's handler, whose owner may already be
        // half destroyed.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);  // the tooltip control, which it owns, goes with it
    }
}

bool CWinSkinWindow::Create(const std::string& title, int x, int y, platform::COLORREF key) {
    static const ATOM atom = RegisterSkinClass(kClassName, &CWinSkinWindow::WindowProc);
    if (!atom || m_window || !m_background.IsLoaded()) return false;
    // The buffer comes before the window, so a failure here leaves no window to take back.
    if (!m_buffer.CreateCompatible(m_background.Width(), m_background.Height())) return false;
    m_window = CreateWindowExW(0, kClassName, platform::win::Widen(title).c_str(),
                               WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, x, y,
                               m_background.Width(), m_background.Height(), nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!m_window) return false;
    // Set only after CreateWindowExW returns, so WM_CREATE and the other creation messages find no
    // object and get default handling; the owner's handler does not see them.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The region belongs to the window from here on.
    if (HRGN shape = m_background.CreateRegion(key))
        if (!SetWindowRgn(m_window, shape, FALSE)) DeleteObject(shape);
    m_elements.SetWindow(m_window);
    return true;
}

bool CWinSkinWindow::InDragArea(int x, int y) const {
    // With left 10 and right 110, x from 10 to 109 is inside. An area without width or height
    // holds no point and so starts no drag.
    return x >= m_dragArea.left && x < m_dragArea.right && y >= m_dragArea.top &&
           y < m_dragArea.bottom;
}

bool CWinSkinWindow::AddTooltip(HWND control, const std::string& text) {
    if (!m_window || !control) return false;
    if (!m_tooltips) {
        const INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&init);
        m_tooltips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                     WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_window, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        if (!m_tooltips) return false;
        // A maximum width also makes the control break lines; without one a tip stays on a single
        // line.
        SendMessageW(m_tooltips, TTM_SETMAXTIPWIDTH, 0, kTipWidth);
    }
    // Has to outlive the TTM_ADDTOOLW call below, which copies the text from it.
    std::wstring wide = platform::win::Widen(text);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The control's own messages reach the tooltip through its subclass, so the tip follows
    // the mouse without a relay in the message loop.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = m_window;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = wide.data();
    return SendMessageW(m_tooltips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) != FALSE;
}

void CWinSkinWindow::PaintInto(HDC dc) { m_elements.Paint(dc, m_background, m_buffer); }

LRESULT CALLBACK CWinSkinWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the window's user data holds its object.
    auto* self = reinterpret_cast<CWinSkinWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT CWinSkinWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (m_handler && m_handler(message, wParam, lParam, &result)) return result;
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the skin covers it
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            // BeginPaint also validates the update region; without it the system would keep
            // sending WM_PAINT.
            HDC dc = BeginPaint(m_window, &ps);
            PaintInto(dc);
            EndPaint(m_window, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            // NOLINTNEXTLINE(performance-no-int-to-ptr): WM_PRINTCLIENT passes its DC so.
            PaintInto(reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_LBUTTONDOWN: {
            // Client coordinates are signed 16-bit values: a low word of 0xFFFB is -5, not 65531.
            const POINT at{short(LOWORD(lParam)), short(HIWORD(lParam))};
            if (InDragArea(at.x, at.y)) {
                POINT screen = at;
                ClientToScreen(m_window, &screen);
                m_dragStarter(m_window, screen);
                return 0;
            }
            break;
        }
        default:
            break;
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

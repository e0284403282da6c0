/*
 * Runs a push button as a window of its own that shows pictures. WindowProc finds the object
 * through the window's user data and passes messages to Handle, which reports mouse and enable
 * changes to m_look. Show then invalidates the window if the current picture is a new one, and
 * WM_PAINT copies it. The parent hears of a click on release, not on press.
 */
#include "skin_win/CWinImageButton.h"

#include "skin_win/CWinElement.h"

namespace {

const wchar_t kClassName[] = L"PelmorUpdateSkinButton";

}  // namespace

// The callback tells m_look which pictures are filled. It keeps this, so the object must stay
// where it was made.
CWinImageButton::CWinImageButton()
    : m_look([this](CButtonLook::Picture p) {
          const CWinBitmap* picture = PictureOf(p);
          return picture && picture->IsLoaded();
      }) {}

CWinImageButton::~CWinImageButton() {
    if (m_window) {
        // DestroyWindow sends messages before it returns; without the user data they go to
        // DefWindowProcW and not to an object being destroyed.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

bool CWinImageButton::Create(HWND parent, int id, const platform::RECT& rect) {
    // Registered on the first call only; a failed registration stays 0 and fails each later Create
    // too.
    static const ATOM atom = RegisterSkinClass(kClassName, &CWinImageButton::WindowProc);
    if (!atom || m_window) return false;
    m_id = id;
    m_window = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect.left,
                               rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                               // NOLINTNEXTLINE(performance-no-int-to-ptr): a child's id.
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
    if (!m_window) return false;
    // Messages sent during CreateWindowExW come before this and get default handling.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

LRESULT CALLBACK CWinImageButton::WindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the window's user data holds its button.
    auto* self = reinterpret_cast<CWinImageButton*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

const CWinBitmap* CWinImageButton::PictureOf(CButtonLook::Picture picture) const {
    return CButtonLook::Pick(picture, m_normal, m_over, m_down, m_disable);
}

const CWinBitmap* CWinImageButton::CurrentImage() const { return PictureOf(m_look.Current()); }

void CWinImageButton::InitOwnerDraw() {
    m_look.Init();
    Show();
}

void CWinImageButton::Show() {
    if (m_look.Current() == m_shown || !m_window) return;
    m_shown = m_look.Current();
    InvalidateRect(m_window, nullptr, FALSE);
}

LRESULT CWinImageButton::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    const bool enabled = IsWindowEnabled(m_window) != FALSE;
    switch (message) {
        case WM_MOUSEMOVE:
            if (enabled && m_look.Tracking() == 0) {
                // The leave message ends the tracking.
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_window, 0};
                // The request is used up by one leave message and must be made again at the next
                // entry.
                TrackMouseEvent(&track);
            }
            m_look.MouseOver(enabled);
            Show();
            return 0;
        case WM_MOUSELEAVE:
            m_look.MouseLeft(enabled);
            Show();
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (enabled) {
                m_pressed = true;
                // With the capture the release arrives here even when the mouse has left the
                // button.
                SetCapture(m_window);
                m_look.Pressed(enabled);
                Show();
            }
            return 0;
        case WM_LBUTTONUP: {
            if (!m_pressed) return 0;
            m_pressed = false;
            // Sends WM_CAPTURECHANGED back into Handle before it returns; m_pressed is already
            // cleared by then.
            ReleaseCapture();
            m_look.Released(enabled);
            Show();
            RECT client{};
            GetClientRect(m_window, &client);
            // The casts keep the sign: a release 5 pixels left of the button comes as 0xFFFB and
            // must be -5, not 65531, for the hit test.
            const POINT at{short(LOWORD(lParam)), short(HIWORD(lParam))};
            // The parent handles the click inside this call, so it comes last, after the press and
            // the look are settled.
            if (enabled && PtInRect(&client, at))
                SendMessageW(GetParent(m_window), WM_COMMAND, MAKEWPARAM(m_id, BN_CLICKED),
                             reinterpret_cast<LPARAM>(m_window));
            return 0;
        }
        case WM_CAPTURECHANGED:
            // When something else takes the mouse, forgetting the press makes a later release send
            // no click.
            m_pressed = false;
            return 0;
        case WM_ENABLE:
            m_look.EnabledChanged(wParam != FALSE);
            Show();
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the picture covers it
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            // BeginPaint runs even without a picture to draw, as WM_PAINT would otherwise keep
            // coming.
            PAINTSTRUCT ps{};
            HDC dc = message == WM_PAINT
                         ? BeginPaint(m_window, &ps)
                         // NOLINTNEXTLINE(performance-no-int-to-ptr): WM_PRINTCLIENT's DC.
                         : reinterpret_cast<HDC>(wParam);
            // The focus and default-button states are not drawn; only the current picture is.
            const CWinBitmap* current = CurrentImage();
            if (current && current->IsLoaded())
                BitBlt(dc, 0, 0, current->Width(), current->Height(), current->Dc(), 0, 0, SRCCOPY);
            if (message == WM_PAINT) EndPaint(m_window, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(m_window, message, wParam, lParam);
    }
}

// The desktop services the window needs from the platform: message boxes, opening a
// document or address with the user's programs, and finding and activating another top-level
// window. Qt Widgets and X11; the engine layers do not use this header.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace platform {

// Window styles of child windows created by the skin and the notice view.
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;

// Message box button sets, icons and default button.
inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_OKCANCEL = 0x00000001;
inline constexpr uint32_t MB_ICONERROR = 0x00000010;
inline constexpr uint32_t MB_ICONQUESTION = 0x00000020;
inline constexpr uint32_t MB_ICONWARNING = 0x00000030;
inline constexpr uint32_t MB_ICONINFORMATION = 0x00000040;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;

// Message box answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Shows a modal message box with text (UTF-8; "\r\n" is a line break) and caption (empty:
// the application's display name) and waits for the answer: IDOK, or IDCANCEL for Cancel,
// Esc or closing an OK/Cancel box (Esc or closing an OK box answers IDOK). The box is always
// shown on the GUI thread; from another thread the caller waits until it is answered while
// the GUI thread's event loop runs on, and quitting the application closes the box (answered
// as closing it). 0 when no box can be shown: no widget application, an unsupported button
// set, or the application going away before the box was answered. parent (may be nullptr:
// application-modal) must stay alive until the call returns.
int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, uint32_t type);

// Opens file (an address or a path) with the user's preferred program; operation must be
// "open" or empty. True when the desktop accepted the request. GUI thread only. No shell is
// involved: the text cannot become a command.
bool ShellExecute(const std::string& operation, const std::string& file);

// X11 window id; 0 is none.
using NativeWindow = unsigned long;

// The first top-level window whose title (_NET_WM_NAME, else WM_NAME) equals title byte for
// byte and whose WM_CLASS class part equals windowClass (empty: any class). 0 when none or
// when no X display can be opened. Any thread; opens its own display connection.
NativeWindow FindTopLevelWindow(const std::string& windowClass, const std::string& title);

// The class part of the WM_CLASS of window's top-level window, "" when it has none yet.
std::string GetWindowClass(QWidget* window);

// Brings window to the front and makes it active: _NET_ACTIVE_WINDOW when the window manager
// supports it, otherwise raise and focus. False when the window or the display is gone.
bool ActivateTopLevelWindow(NativeWindow window);

// Whether the process runs with the effective user id of the superuser.
bool IsSuperUser();

// Whether a window can be shown: a platform chosen in QT_QPA_PLATFORM other than xcb, a
// Wayland display, or an X display that opens. Call before the toolkit starts (which aborts
// without one).
bool HasDisplay();

}  // namespace platform

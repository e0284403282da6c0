// The borderless, shaped main window of the Windows build: a popup window as large as the
// skin's background, cut to the pixels that are not the skin's colour key (SetWindowRgn), that
// paints the background with its elements over it through a drawing buffer, moves when pressed
// inside its drag area, and shows tooltips for its buttons. What the window does beyond that
// (its commands, timers and texts) belongs to its owner, which gets every message first.
//
// Thread: the window's thread only. Owns its window, background, buffer, element list and
// tooltip control. Errors: Create reports failure and leaves no window.
#pragma once

#include <functional>
#include <string>

#include "skin_win/CWinBitmap.h"
#include "skin_win/CWinElement.h"

class CWinSkinWindow {
public:
    // The owner's message handler: true when it handled the message (*result is returned).
    using Handler =
        std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)>;

    // The window class, by which another copy finds this window.
    static constexpr const wchar_t* kClassName = L"PelmorUpdateSkinWindow";
    // The widest tooltip line in pixels; a "\n" in a tip starts its second line.
    static constexpr int kTipWidth = 400;

    CWinSkinWindow();
    ~CWinSkinWindow();
    CWinSkinWindow(const CWinSkinWindow&) = delete;
    CWinSkinWindow& operator=(const CWinSkinWindow&) = delete;

    // The background (filled by the loader) gives the window's size and, with key, its shape.
    CWinBitmap& Background() { return m_background; }
    CWinElementList& Elements() { return m_elements; }

    // Makes the window (hidden) with title (UTF-8) at (x, y): the size of the background, its
    // shape cut by key. False without a background or when the system makes no window.
    bool Create(const std::string& title, int x, int y, platform::COLORREF key);
    HWND Window() const { return m_window; }
    void SetHandler(Handler handler) { m_handler = std::move(handler); }

    // The drag area (client coordinates; left and top edges inside, right and bottom outside).
    void SetDragArea(const platform::RECT& area) { m_dragArea = area; }
    bool InDragArea(int x, int y) const;
    // What a press inside the drag area does; by default it tells the window that its caption
    // was pressed, so the system moves it while the button is held. Replaceable for tests.
    void SetDragStarter(std::function<void(HWND, POINT screen)> starter) {
        m_dragStarter = std::move(starter);
    }

    // One tool for control (a child such as a button) with text (UTF-8).
    bool AddTooltip(HWND control, const std::string& text);
    HWND Tooltips() const { return m_tooltips; }

    // Draws background and elements into the buffer and the buffer onto dc (WM_PAINT and
    // WM_PRINTCLIENT do).
    void PaintInto(HDC dc);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_window = nullptr;
    HWND m_tooltips = nullptr;
    CWinBitmap m_background;
    CWinBitmap m_buffer;
    CWinElementList m_elements;
    Handler m_handler;
    platform::RECT m_dragArea;
    std::function<void(HWND, POINT)> m_dragStarter;
};

// The skinned image button of the Windows window: a child window of its own that shows one
// of four pictures cut from the skin (normal, mouse over, pressed, disabled) at the picture's
// size from its top-left corner, following the mouse as the shared rule says (CButtonLook).
// A press released over it sends its parent WM_COMMAND (id, BN_CLICKED) as a push button does.
//
// Thread: the window's thread only (made there, dispatched there). Owns its window and its
// four pictures. Errors: Create reports failure; a button without a window does nothing.
#pragma once

#include "skin/CButtonLook.h"
#include "skin_win/CWinBitmap.h"

class CWinImageButton {
public:
    CWinImageButton();
    ~CWinImageButton();  // destroys its window
    CWinImageButton(const CWinImageButton&) = delete;
    CWinImageButton& operator=(const CWinImageButton&) = delete;

    // A visible child of parent at rect (parent's client coordinates) with the control id.
    bool Create(HWND parent, int id, const platform::RECT& rect);
    HWND Window() const { return m_window; }

    // The pictures, filled by the loader with CWinBitmap::CopyFrom; the disabled one may
    // stay empty.
    CWinBitmap& NormalImage() { return m_normal; }
    CWinBitmap& OverImage() { return m_over; }
    CWinBitmap& DownImage() { return m_down; }
    CWinBitmap& DisableImage() { return m_disable; }

    // Makes the normal picture the current one and repaints; until then it draws nothing.
    void InitOwnerDraw();
    // The picture shown now (null before InitOwnerDraw); 1 while the mouse is known to be
    // over the button.
    const CWinBitmap* CurrentImage() const;
    int32_t IsTracking() const { return m_look.Tracking(); }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    const CWinBitmap* PictureOf(CButtonLook::Picture picture) const;
    void Show();  // repaints when the picture changed

    HWND m_window = nullptr;
    int m_id = 0;
    bool m_pressed = false;  // a press began here and holds the mouse
    CWinBitmap m_normal;
    CWinBitmap m_over;
    CWinBitmap m_down;
    CWinBitmap m_disable;
    CButtonLook m_look;
    CButtonLook::Picture m_shown = CButtonLook::Picture::None;
};

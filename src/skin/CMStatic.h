// Text element: a UTF-8 text drawn into its rectangle in its colour with a transparent
// background and the DrawText flags of its format word (DT_CENTER, DT_RIGHT,
// DT_PATH_ELLIPSIS; none: left and top aligned).
//
// Threads: as CMWnd (the window's thread).
#pragma once

#include "skin/CMWnd.h"

#include <string>

class CMStatic : public CMWnd {
public:
    CMStatic();
    ~CMStatic() override;

    // CMWnd::Create, then stores text (null counts as empty) without a further repaint
    // request. Always true. Window's thread.
    bool Create(const char* text, uint32_t format, const platform::RECT& rect);

    // Store, then RequestRepaint. A null text counts as empty.
    void SetText(const char* text);
    void SetText(const std::string& text);
    void SetColor(platform::COLORREF color);

    std::string GetText() const;
    platform::COLORREF GetColor() const;

    // Selects the element's font (when it has one), sets the text colour and draws the text.
    // The font stays selected for the elements drawn after it.
    void Draw(CRBitmap& dc) override;

private:
    std::string m_text;
    platform::COLORREF m_color = 0;
};

// A text element of the Windows window: its text in its colour, font and alignment (format:
// DT_LEFT, DT_CENTER, DT_RIGHT, DT_PATH_ELLIPSIS) inside its rectangle.
//
// Threads: as CWinElement (the window's thread).
#pragma once

#include <string>

#include "skin_win/CWinElement.h"

class CWinStatic : public CWinElement {
public:
    // Each stores its value and asks for a repaint. text: UTF-8.
    void SetText(const std::string& text);
    void SetColor(platform::COLORREF color);
    const std::string& Text() const { return m_text; }
    platform::COLORREF Color() const { return m_color; }

    void Draw(CWinBitmap& dc) override;

private:
    std::string m_text;
    platform::COLORREF m_color = 0;
};

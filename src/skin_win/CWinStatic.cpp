/*
 * Keeps a text and its colour, asks for a repaint at each change, and draws the text over the base
 * element.
 */
#include "skin_win/CWinStatic.h"

#include "skin_win/CWinBitmap.h"

void CWinStatic::SetText(const std::string& text) {
    m_text = text;
    RequestRepaint();
}

void CWinStatic::SetColor(platform::COLORREF color) {
    m_color = color;
    RequestRepaint();
}

void CWinStatic::Draw(CWinBitmap& dc) {
    CWinElement::Draw(dc);
    dc.SetTextColor(m_color);
    dc.DrawString(m_text, m_rect, m_format);
}

/*
 * Holds a text and its colour on top of CMWnd's rectangle, font and format, and passes them to the
 * drawing buffer when the window paints.
 */
#include "skin/CMStatic.h"

#include "skin/CRBitmap.h"

CMStatic::CMStatic() = default;

CMStatic::~CMStatic() = default;

bool CMStatic::Create(const char* text, uint32_t format, const platform::RECT& rect) {
    CMWnd::Create(format, rect);
    // Create has only queued a paint, so the text is in place before it is drawn.
    m_text = text ? text : "";
    return true;
}

// The explicit std::string selects the other overload; passing the pointer on would call this one
// again.
void CMStatic::SetText(const char* text) { SetText(std::string(text ? text : "")); }

void CMStatic::SetText(const std::string& text) { StoreAndRepaint(m_text, text); }
void CMStatic::SetColor(platform::COLORREF color) { StoreAndRepaint(m_color, color); }

std::string CMStatic::GetText() const { return Load(m_text); }
platform::COLORREF CMStatic::GetColor() const { return Load(m_color); }

void CMStatic::Draw(CRBitmap& dc) {
    CMWnd::Draw(dc);
    dc.SetTextColor(m_color);
    dc.DrawText(m_text, m_rect, m_format);
}

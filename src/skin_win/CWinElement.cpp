/*
 * Keeps the elements that share one window and paints them through a buffer. A change stores its
 * value and, if the list allows it, invalidates the window; the drawing happens later in Paint,
 * which lays down the background, then the elements, and copies the result to the window. List and
 * element point at each other, and Create and Unlist keep both sides in step.
 */
#include "skin_win/CWinElement.h"

#include "skin_win/CWinBitmap.h"

#include <windows.h>

#include <algorithm>

ATOM RegisterSkinClass(const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = name;
    return RegisterClassExW(&wc);
}

void CWinElementList::Invalidate() const {
    if (m_window) InvalidateRect(m_window, nullptr, FALSE);
}

void CWinElementList::DrawAll(CWinBitmap& dc) const {
    // A copy: an element's drawing may not change the list, but a copy costs nothing here.
    const std::vector<CWinElement*> elements = m_elements;
    for (CWinElement* element : elements)
        if (element->Visible()) element->Draw(dc);
}

void CWinElementList::Paint(HDC windowDc, const CWinBitmap& background, CWinBitmap& buffer) const {
    // Covers what the elements drew last time, as a moved or hidden element does not erase itself.
    buffer.BitBlt(0, 0, background.Width(), background.Height(), background, 0, 0);
    DrawAll(buffer);
    if (buffer.IsLoaded())
        ::BitBlt(windowDc, 0, 0, buffer.Width(), buffer.Height(), buffer.Dc(), 0, 0, SRCCOPY);
}

CWinElement::~CWinElement() { Unlist(); }

void CWinElement::Create(CWinElementList& list, uint32_t format, const platform::RECT& rect) {
    // Leaves the old list first, so the element is in one list at most, and only once.
    Unlist();
    m_format = format;
    m_rect = rect;
    m_visible = true;
    m_list = &list;
    list.m_elements.push_back(this);
    if (list.Repaint()) list.Invalidate();
}

void CWinElement::Unlist() {
    if (!m_list) return;
    auto& elements = m_list->m_elements;
    elements.erase(std::remove(elements.begin(), elements.end(), this), elements.end());
    m_list = nullptr;
}

void CWinElement::RequestRepaint() const {
    if (m_list && m_visible && m_list->Repaint()) m_list->Invalidate();
}

void CWinElement::SetBounds(const platform::RECT& rect) {
    m_rect = rect;
    RequestRepaint();
}
void CWinElement::SetFormat(uint32_t format) {
    m_format = format;
    RequestRepaint();
}
void CWinElement::SetFont(HFONT font) {
    m_font = font;
    RequestRepaint();
}
void CWinElement::SetVisible(bool visible) {
    // Hiding repaints too: the element leaves the picture.
    const bool was = m_visible;
    m_visible = visible;
    // Does not go through RequestRepaint, which asks for nothing once m_visible is false.
    if (was || visible) {
        if (m_list && m_list->Repaint()) m_list->Invalidate();
    }
}

void CWinElement::Draw(CWinBitmap& dc) { dc.SelectFont(m_font); }

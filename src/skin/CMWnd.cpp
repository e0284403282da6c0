/*
 * Keeps the skin elements in one shared list and repaints them as a whole. A change to an element
 * only invalidates the main window; the later paint event runs PaintWindow, which rebuilds the
 * buffer from the background and the listed elements.
 */
#include "skin/CMWnd.h"

#include "skin/CRBitmap.h"

#include <QPainter>
#include <QWidget>

std::list<CMWnd*> g_listMWnd;
QWidget* g_pUpdaterDlg = nullptr;
int32_t g_bRepaint = 1;

CMWnd::CMWnd() = default;

// The list holds plain pointers, so an element must leave it before its memory goes away.
CMWnd::~CMWnd() { Unlist(); }

bool CMWnd::Create(uint32_t format, const platform::RECT& rect) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    // Removing first keeps an element in the list at most once when Create is called again.
    Unlist();
    m_format = format;
    m_rect = rect;
    m_listed = 1;
    m_visible = 1;
    g_listMWnd.push_back(this);
    if (g_bRepaint == 1) InvalidateMainWindow();
    return true;
}

void CMWnd::Unlist() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_listed == 1) g_listMWnd.remove(this);
    m_listed = 0;
}

void CMWnd::RequestRepaint() {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_listed != 0 && m_visible != 0 && g_bRepaint == 1) InvalidateMainWindow();
}

void CMWnd::SetBounds(const platform::RECT& rect) { StoreAndRepaint(m_rect, rect); }
void CMWnd::SetFormat(uint32_t format) { StoreAndRepaint(m_format, format); }
void CMWnd::SetFont(const QFont* font) { StoreAndRepaint(m_font, font); }
void CMWnd::SetVisible(int32_t visible) { StoreAndRepaint(m_visible, visible); }

platform::RECT CMWnd::GetBounds() const { return Load(m_rect); }
uint32_t CMWnd::GetFormat() const { return Load(m_format); }
const QFont* CMWnd::GetFont() const { return Load(m_font); }
int32_t CMWnd::GetVisible() const { return Load(m_visible); }
int32_t CMWnd::IsListed() const { return Load(m_listed); }

void CMWnd::Draw(CRBitmap& dc) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_listed == 1) dc.SelectFont(m_font);
}

void CMWnd::DrawElements(CRBitmap& dc) {
    for (auto it = g_listMWnd.begin(); it != g_listMWnd.end();) {
        // Draw may unlist its own element, since erasing a list node leaves other iterators valid,
        // but it must not remove the following one.
        CMWnd* element = *it++;  // the next node first: Draw may not keep this one
        if (element->GetVisible() == 1) element->Draw(dc);
    }
}

void CMWnd::PaintWindow(QPainter& painter, const CRBitmap& background, CRBitmap& buffer) {
    // Copying the background first wipes the last frame; otherwise new texts would be drawn over
    // old ones.
    buffer.BitBlt(0, 0, background.Width(), background.Height(), background, 0, 0);
    DrawElements(buffer);
    if (buffer.IsLoaded()) painter.drawImage(0, 0, buffer.Image());
}

void CMWnd::InvalidateMainWindow() {
    if (g_pUpdaterDlg) g_pUpdaterDlg->update();
}

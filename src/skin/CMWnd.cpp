#include "skin/CMWnd.h"

#include "skin/CRBitmap.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QWidget>

std::list<CMWnd*> g_listMWnd;
QWidget* g_pUpdaterDlg = nullptr;
std::atomic<int32_t> g_bRepaint{1};

namespace {
// True while a repaint posted from another thread has not yet reached the window's thread.
std::atomic<bool> g_repaintPosted{false};
}  // namespace

CMWnd::CMWnd() = default;

CMWnd::~CMWnd() { Unlist(); }

bool CMWnd::Create(uint32_t format, const RECT& rect) {
    Unlist();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_format = format;
        m_rect = rect;
        m_listed = 1;
        m_visible = 1;
    }
    g_listMWnd.push_back(this);
    if (g_bRepaint == 1) InvalidateMainWindow();
    return true;
}

void CMWnd::Unlist() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_listed == 1) {
        for (auto it = g_listMWnd.begin(); it != g_listMWnd.end(); ++it) {
            if (*it == this) {
                g_listMWnd.erase(it);
                break;
            }
        }
    }
    m_listed = 0;
}

void CMWnd::RequestRepaint() {
    bool shown;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        shown = m_listed != 0 && m_visible != 0;
    }
    if (shown && g_bRepaint == 1) InvalidateMainWindow();
}

void CMWnd::SetBounds(const RECT& rect) { StoreAndRepaint(m_rect, rect); }
void CMWnd::SetFormat(uint32_t format) { StoreAndRepaint(m_format, format); }
void CMWnd::SetFont(const QFont* font) { StoreAndRepaint(m_font, font); }
void CMWnd::SetVisible(int32_t visible) { StoreAndRepaint(m_visible, visible); }

RECT CMWnd::GetBounds() const { return Load(m_rect); }
uint32_t CMWnd::GetFormat() const { return Load(m_format); }
const QFont* CMWnd::GetFont() const { return Load(m_font); }
int32_t CMWnd::GetVisible() const { return Load(m_visible); }
int32_t CMWnd::IsListed() const { return Load(m_listed); }

void CMWnd::Draw(CRBitmap& dc) {
    const QFont* font;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_listed != 1) return;
        font = m_font;
    }
    dc.SelectFont(font);
}

void CMWnd::DrawElements(CRBitmap& dc) {
    for (auto it = g_listMWnd.begin(); it != g_listMWnd.end();) {
        CMWnd* element = *it++;  // the next node first: Draw may not keep this one
        if (element->GetVisible() == 1) element->Draw(dc);
    }
}

void CMWnd::PaintWindow(QPainter& painter, const CRBitmap& background, CRBitmap& buffer) {
    buffer.BitBlt(0, 0, background.Width(), background.Height(), background, 0, 0);
    DrawElements(buffer);
    if (buffer.IsLoaded()) painter.drawImage(0, 0, buffer.Image());
}

void CMWnd::InvalidateMainWindow() {
    QWidget* window = g_pUpdaterDlg;
    QCoreApplication* app = QCoreApplication::instance();
    if (!window || !app) return;
    if (QThread::currentThread() == window->thread()) {
        window->update();
        return;
    }
    if (g_repaintPosted.exchange(true)) return;
    // The application object is the context, so the call runs (and clears the pending mark)
    // even if the window has gone meanwhile.
    QMetaObject::invokeMethod(
        app,
        [target = QPointer<QWidget>(window)] {
            g_repaintPosted = false;
            if (target) target->update();
        },
        Qt::QueuedConnection);
}

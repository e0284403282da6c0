// Base of the skin elements: texts and progress bars that are not windows of their own but
// draw themselves into the main window's drawing buffer, in the order of g_listMWnd.
//
// Threads: the list, Create, Unlist, Draw and destruction belong to the window's thread.
// The setters may be called from any thread (the engine's run and download threads): each
// element guards its values with its own mutex, held only while values are stored or
// copied, never while drawing or posting, and never together with another lock.
// RequestRepaint never paints; from another thread it posts the invalidation to the
// window's thread.
#pragma once

#include "platform/Types.h"

#include <QFont>
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

class CMWnd;
class CRBitmap;
class QPainter;
class QWidget;

// The element list in drawing order (earlier elements below later ones). Not owning.
// Window's thread only.
extern std::list<CMWnd*> g_listMWnd;

// The main window that every repaint request invalidates; not owned. Set by the window's
// initialisation before any other thread starts; cleared, after the engine's threads have
// ended, before the window goes away.
extern QWidget* g_pUpdaterDlg;

// While 0, element changes ask for no repaint (a caller batching several changes clears it,
// makes them, sets it to 1 and calls CMWnd::InvalidateMainWindow once). 1 at start.
extern std::atomic<int32_t> g_bRepaint;

class CMWnd {
public:
    CMWnd();
    virtual ~CMWnd();  // Unlist
    CMWnd(const CMWnd&) = delete;
    CMWnd& operator=(const CMWnd&) = delete;

    // Stores format and rectangle, appends the element to the end of g_listMWnd (moving it
    // there when already listed) as visible, and invalidates the window while g_bRepaint is
    // 1. Always true. Window's thread.
    bool Create(uint32_t format, const RECT& rect);
    // Takes the element out of the list. Window's thread.
    void Unlist();

    // Invalidates the whole main window when the element is listed and visible and
    // g_bRepaint is 1; otherwise nothing. Any thread.
    void RequestRepaint();

    // Each stores its value, then RequestRepaint. Any thread. The font is not owned and must
    // outlive the element; null means no font of its own (the one selected last is used).
    void SetBounds(const RECT& rect);
    void SetFormat(uint32_t format);
    void SetFont(const QFont* font);
    void SetVisible(int32_t visible);

    RECT GetBounds() const;
    uint32_t GetFormat() const;
    const QFont* GetFont() const;
    int32_t GetVisible() const;
    int32_t IsListed() const;

    // Draws the element into dc. The base only selects the element's font while listed.
    // Window's thread.
    virtual void Draw(CRBitmap& dc);

    // Draws every listed element whose visible flag is exactly 1, head to tail. Window's
    // thread.
    static void DrawElements(CRBitmap& dc);
    // The main window's paint: the background into the buffer, the elements over it, the
    // buffer onto painter at (0, 0). Window's thread, inside the window's paint event.
    static void PaintWindow(QPainter& painter, const CRBitmap& background, CRBitmap& buffer);
    // Asks g_pUpdaterDlg to repaint its whole client area without erasing: directly on the
    // window's thread, as a queued call from any other thread (requests posted while one is
    // pending merge into it). No-op while g_pUpdaterDlg is null. Any thread.
    static void InvalidateMainWindow();

protected:
    // Stores value into a guarded field, then RequestRepaint.
    template <typename T>
    void StoreAndRepaint(T& field, const T& value) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            field = value;
        }
        RequestRepaint();
    }
    // Reads a guarded field.
    template <typename T>
    T Load(const T& field) const {
        std::lock_guard<std::mutex> guard(m_lock);
        return field;
    }

    // Guards every value below and those of the derived classes.
    mutable std::mutex m_lock;
    const QFont* m_font = nullptr;
    RECT m_rect;
    uint32_t m_format = 0;
    int32_t m_visible = 0;
    int32_t m_listed = 0;
};

// Base of the skin elements: texts and progress bars that are not windows of their own but
// draw themselves into the main window's drawing buffer, in the order of g_listMWnd.
//
// Threads: the elements, their list and the repaint requests belong to the window's thread
// (the thread that creates the element; thread-checked). Work on other threads reaches the
// elements only through the window's thread (see CEngineReports).
#pragma once

#include "platform/Types.h"
#include "support/CThreadChecker.h"

#include <QFont>
#include <cstdint>
#include <list>

class CMWnd;
class CRBitmap;
class QPainter;
class QWidget;

// The element list in drawing order (earlier elements below later ones). Not owning.
// Window's thread only.
extern std::list<CMWnd*> g_listMWnd;

// The main window that every repaint request invalidates; not owned. Set by the window's
// initialisation, cleared before the window goes away. Window's thread.
extern QWidget* g_pUpdaterDlg;

// While 0, element changes ask for no repaint (a caller batching several changes clears it,
// makes them, sets it to 1 and calls CMWnd::InvalidateMainWindow once). 1 at start.
// Window's thread.
extern int32_t g_bRepaint;

class CMWnd {
public:
    CMWnd();
    virtual ~CMWnd();  // Unlist
    CMWnd(const CMWnd&) = delete;
    CMWnd& operator=(const CMWnd&) = delete;

    // Stores format and rectangle, appends the element to the end of g_listMWnd (moving it
    // there when already listed) as visible, and invalidates the window while g_bRepaint is
    // 1. Always true. Window's thread.
    bool Create(uint32_t format, const platform::RECT& rect);
    // Takes the element out of the list. Window's thread.
    void Unlist();

    // Invalidates the whole main window when the element is listed and visible and
    // g_bRepaint is 1; otherwise nothing.
    void RequestRepaint();

    // Each stores its value, then RequestRepaint. The font is not owned and must outlive the
    // element; null means no font of its own (the one selected last is used).
    void SetBounds(const platform::RECT& rect);
    void SetFormat(uint32_t format);
    void SetFont(const QFont* font);
    void SetVisible(int32_t visible);

    platform::RECT GetBounds() const;
    uint32_t GetFormat() const;
    const QFont* GetFont() const;
    int32_t GetVisible() const;
    int32_t IsListed() const;

    // Draws the element into dc. The base only selects the element's font while listed.
    virtual void Draw(CRBitmap& dc);

    // Draws every listed element whose visible flag is exactly 1, head to tail.
    static void DrawElements(CRBitmap& dc);
    // The main window's paint: the background into the buffer, the elements over it, the
    // buffer onto painter at (0, 0). Inside the window's paint event.
    static void PaintWindow(QPainter& painter, const CRBitmap& background, CRBitmap& buffer);
    // Asks g_pUpdaterDlg to repaint its whole client area without erasing (the paint comes
    // later from the event loop; requests until then merge). No-op while g_pUpdaterDlg is
    // null.
    static void InvalidateMainWindow();

protected:
    // Stores value, then RequestRepaint.
    template <typename T>
    void StoreAndRepaint(T& field, const T& value) {
        DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
        field = value;
        RequestRepaint();
    }
    // Reads a field.
    template <typename T>
    const T& Load(const T& field) const {
        DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
        return field;
    }

    THREAD_CHECKER(m_threadChecker);
    const QFont* m_font = nullptr;
    platform::RECT m_rect;
    uint32_t m_format = 0;
    int32_t m_visible = 0;
    int32_t m_listed = 0;
};

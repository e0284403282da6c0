// The skin elements of the Windows window: texts and progress bars that are not windows of
// their own but draw themselves into the window's drawing buffer, in the order of their list
// (earlier elements below later ones), as the Qt window's elements do (skin/CMWnd.h).
//
// Threads: the window's thread only (elements, list and repaint requests). Errors: none; a
// change of an element that is not listed or not visible asks for no repaint.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Types.h"

// After the portable headers: its macros would rewrite their declarations.
#include <windows.h>

class CWinBitmap;
class CWinElement;

// Registers a window class of the toolkit (arrow cursor, no background brush: the skin paints
// every pixel); 0 on failure. Once per class and process.
ATOM RegisterSkinClass(const wchar_t* name, WNDPROC proc);

// The elements of one window, not owned, in drawing order.
class CWinElementList {
public:
    // The window every change invalidates (null: none). Not owned.
    void SetWindow(HWND window) { m_window = window; }
    // While false, changes ask for no repaint (a caller batching changes clears it, makes
    // them, sets it again and calls Invalidate once). True at start.
    void SetRepaint(bool repaint) { m_repaint = repaint; }
    bool Repaint() const { return m_repaint; }
    // Asks the window to repaint its whole client area without erasing.
    void Invalidate() const;

    // Draws every listed element that is visible, head to tail.
    void DrawAll(CWinBitmap& dc) const;
    // The window's WM_PAINT: the background into the buffer, the elements over it, the buffer
    // onto windowDc at (0, 0).
    void Paint(HDC windowDc, const CWinBitmap& background, CWinBitmap& buffer) const;

    const std::vector<CWinElement*>& Elements() const { return m_elements; }

private:
    friend class CWinElement;
    std::vector<CWinElement*> m_elements;
    HWND m_window = nullptr;
    bool m_repaint = true;
};

class CWinElement {
public:
    CWinElement() = default;
    virtual ~CWinElement();  // Unlist
    CWinElement(const CWinElement&) = delete;
    CWinElement& operator=(const CWinElement&) = delete;

    // Stores format and rectangle and appends the element to the end of list (moving it there
    // when already listed) as visible; the list must outlive the element's listing.
    void Create(CWinElementList& list, uint32_t format, const platform::RECT& rect);
    void Unlist();

    // Each stores its value and asks for a repaint. The font is not owned and must outlive
    // the element; null means no font of its own (the one selected last is used).
    void SetBounds(const platform::RECT& rect);
    void SetFormat(uint32_t format);
    void SetFont(HFONT font);
    void SetVisible(bool visible);

    platform::RECT Bounds() const { return m_rect; }
    uint32_t Format() const { return m_format; }
    bool Visible() const { return m_visible; }
    bool Listed() const { return m_list != nullptr; }

    // Draws the element; the base selects the element's font.
    virtual void Draw(CWinBitmap& dc);

protected:
    void RequestRepaint() const;

    CWinElementList* m_list = nullptr;
    HFONT m_font = nullptr;
    platform::RECT m_rect;
    uint32_t m_format = 0;
    bool m_visible = false;
};

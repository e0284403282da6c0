// The notice view: a child window of the main window that hosts the browser control with the
// updater's own control site (CROccManager makes it a CPControlSite), so that the updater
// decides the page's border and context menu and offers page script its external object.
// The main window holds one by value; it has a window only after a successful Create. The
// window is a child widget of the parent given to Create and is destroyed with this object
// or with its parent, whichever comes first. Window's thread only; failures are results.
#pragma once

#include <QPointer>
#include <cstdint>
#include <string>

#include "platform/Types.h"
#include "webview/CPBrowserControl.h"
#include "webview/CROccManager.h"
#include "webview/ComTypes.h"

class QWidget;

class CPWebBrowser {
public:
    CPWebBrowser() = default;
    CPWebBrowser(const CPWebBrowser&) = delete;
    CPWebBrowser& operator=(const CPWebBrowser&) = delete;
    ~CPWebBrowser();

    // Makes this view's manager the process's control-container manager and creates the
    // browser control as a child of parent at rect (client coordinates) with the given id;
    // shown when style has WS_VISIBLE. Class name and context are ignored. False, and no
    // window, when there is no parent or widget application, or a window exists already.
    bool Create(const char* lpszClassName, const char* lpszWindowName, DWORD dwStyle,
                const platform::RECT& rect, QWidget* pParentWnd, UINT nID,
                void* pContext = nullptr);

    // Opens url in the view; an empty url opens nothing. Only with a window.
    void Navigate(const std::string& url);
    // The address of the current page, "" without a window or before the first page.
    std::string GetLocationURL() const;
    // Stores flags (DOCHOSTUIFLAG_*) in the site; refresh exactly 1 reloads the current page
    // so that the browser reads them again. Nothing without a window.
    void SetHostFlags(DWORD flags, int refresh);
    // Sets or clears DOCHOSTUIFLAG_NO3DBORDER in the site's flags, then SetHostFlags.
    // Nothing without a window.
    void SetNo3DBorder(int on, int refresh);

    bool HasWindow() const { return !m_wnd.isNull(); }
    QWidget* GetWindow() const;
    UINT GetDlgCtrlID() const { return m_nID; }
    CPBrowserControl* Control() const { return m_wnd.data(); }
    // The site made for the current window, nullptr without one.
    CPControlSite* Site() const;
    void DestroyWindow();

private:
    CROccManager m_occManager;
    QPointer<CPBrowserControl> m_wnd;
    UINT m_nID = 0;
};

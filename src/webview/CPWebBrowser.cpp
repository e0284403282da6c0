/*
 * Manages the life of the browser control and passes settings to its site. Create installs this
 * object's manager before constructing the control, then checks that a site was made through it.
 * Other calls go through the guarded window pointer, which turns null when the parent deletes the
 * control.
 */
#include "webview/CPWebBrowser.h"

#include <QApplication>
#include <QThread>

#include "platform/Desktop.h"
#include "webview/CPBrowserControl.h"
#include "webview/CPControlSite.h"
#include "webview/IDocHostUIHandler.h"

CPWebBrowser::~CPWebBrowser() { DestroyWindow(); }

void CPWebBrowser::DestroyWindow() {
    // The control may already be gone with its parent; the QPointer is then null and the delete
    // does nothing.
    delete m_wnd.data();
    m_wnd.clear();
    m_occManager.m_pSite = nullptr;
}

bool CPWebBrowser::Create(const char*, const char* lpszWindowName, DWORD dwStyle,
                          const platform::RECT& rect, QWidget* pParentWnd, UINT nID, void*) {
    if (HasWindow() || !pParentWnd) return false;
    // The browser needs a widget application on this thread.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return false;

    AfxEnableControlContainer(&m_occManager);
    // Cleared so that a non-null pointer after the constructor proves this manager was asked, not
    // one left from an earlier window.
    m_occManager.m_pSite = nullptr;
    auto* control = new CPBrowserControl(pParentWnd);
    if (!m_occManager.m_pSite) {
        // Another manager was asked for the site: this view cannot be customised.
        delete control;
        return false;
    }
    if (lpszWindowName) control->setWindowTitle(QString::fromUtf8(lpszWindowName));
    control->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
    if (dwStyle & platform::WS_VISIBLE) control->show();
    m_wnd = control;
    m_nID = nID;
    return true;
}

QWidget* CPWebBrowser::GetWindow() const { return m_wnd.data(); }

// When the parent destroys the control, m_pSite keeps its old value, so the window test must come
// before its use.
CPControlSite* CPWebBrowser::Site() const { return HasWindow() ? m_occManager.m_pSite : nullptr; }

void CPWebBrowser::Navigate(const std::string& url) {
    if (!HasWindow()) return;
    m_wnd->Navigate(QString::fromStdString(url));
}

std::string CPWebBrowser::GetLocationURL() const {
    if (!HasWindow()) return std::string();
    return m_wnd->LocationURL().toStdString();
}

void CPWebBrowser::SetHostFlags(DWORD flags, int refresh) {
    CPControlSite* site = Site();
    if (!site) return;
    site->SetHostFlags(flags);
    m_wnd->HostInfoChanged();
    if (refresh == 1) Navigate(GetLocationURL());
}

void CPWebBrowser::SetNo3DBorder(int on, int refresh) {
    CPControlSite* site = Site();
    if (!site) return;
    // The other flags survive: 0x8 becomes 0xC when switched on, and 0xC returns to 0x8 when
    // switched off.
    DWORD flags = site->GetHostFlags();
    if (on)
        flags |= DOCHOSTUIFLAG_NO3DBORDER;
    else
        flags &= ~DOCHOSTUIFLAG_NO3DBORDER;
    SetHostFlags(flags, refresh);
}

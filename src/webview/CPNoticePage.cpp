#include "webview/CPNoticePage.h"

#include "platform/Desktop.h"

CPNoticePage::CPNoticePage(QWebEngineProfile* profile, QObject* parent, bool handOff)
    : QWebEnginePage(profile, parent), m_handOff(handOff) {}

QWebEnginePage* CPNoticePage::createWindow(WebWindowType) {
    auto* page = new CPNoticePage(profile(), this, true);
    page->m_origin = this;
    return page;
}

bool CPNoticePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!m_handOff) return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    // The empty document a new window starts with is no address to open.
    if (!isMainFrame || url.isEmpty() || url.scheme() == QLatin1String("about")) return false;
    // Only web addresses leave the view: a page must not make the desktop open local files
    // or other programs' schemes.
    const QString scheme = url.scheme();
    bool accepted = false;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        accepted = platform::ShellExecute("open", url.toString(QUrl::FullyEncoded).toStdString());
    if (m_origin) emit m_origin->handedToDesktop(url, accepted);
    m_handOff = false;  // one hand-off per window request
    deleteLater();
    return false;
}

// The notice view's page. The page's own navigation stays in the view; what asks for a new
// window (a link with target="_blank", window.open, the menu's "open in new window") goes to
// the user's browser through the desktop's shell open, as the original browser control opens
// such links in a browser window of its own. Window's thread only.
#pragma once

#include <QUrl>
#include <QWebEnginePage>

class CPNoticePage : public QWebEnginePage {
    Q_OBJECT
public:
    // handOff: a page that stands for a new window; it gives its first web address to the
    // desktop, opens nothing itself and deletes itself afterwards.
    CPNoticePage(QWebEngineProfile* profile, QObject* parent, bool handOff = false);

signals:
    // After each hand-off to the desktop: the address and whether the desktop took it.
    void handedToDesktop(const QUrl& url, bool accepted);

protected:
    // A new page for every request, owned by this page until it hands its address over.
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    bool m_handOff = false;
    CPNoticePage* m_origin = nullptr;  // the page whose window request made this one
};

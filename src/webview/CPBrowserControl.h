// The embedded browser that the notice view hosts: a frame around a QWebEngineView. On
// creation it asks the process's control-container manager for its site and keeps it; it
// asks that site's IDocHostUIHandler (when the site offers one) for the host information
// (border, scroll bars) at creation, on every page load and when told that it changed, for
// permission before each context menu, and once for the external object, which page script
// then reads as window.external. Without a handler it behaves as a plain browser: border,
// own context menu, no external object. Window's thread only; errors are results, never
// thrown.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "webview/ComTypes.h"

class COleControlSite;
struct IDocHostUIHandler;
class QWebEngineView;

class CPBrowserControl : public QFrame {
    Q_OBJECT
public:
    explicit CPBrowserControl(QWidget* parent);
    ~CPBrowserControl() override;

    // Opens url (a full URL or a path, relative paths against the current directory); an
    // empty url opens nothing.
    void Navigate(const QString& url);
    // The current document's address; empty before the first Navigate.
    QString LocationURL() const;
    // Asks the site for the host information again and applies it.
    void HostInfoChanged();

    COleControlSite* Site() const { return m_site.get(); }
    // The browser view, made now if the window's first frame has not made it yet.
    QWebEngineView* View();

    // Page script that makes window.external an object whose properties are the given
    // names with the values that external answers for a property get; names that it does not
    // know are left out. Strings, integers and booleans are passed on; other values as null.
    // Each property is callable (a call answers undefined) and reads as its value.
    static QString ExternalScript(IDispatch* external, const QStringList& names);

signals:
    // After each context-menu request: whether the browser's own menu was shown.
    void contextMenuAnswered(bool shown);

protected:
    // The first paint makes the view right after its frame is out.
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyHostInfo();
    void OnContextMenuRequested(const QPoint& pos);

    std::unique_ptr<COleControlSite> m_site;
    IDocHostUIHandler* m_pHandler = nullptr;  // one reference held; site-owned
    IDispatch* m_pExternal = nullptr;         // one reference held; site-owned
    QWebEngineView* m_view = nullptr;         // child widget; made by View()
    bool m_viewQueued = false;                // View() is posted after the first paint
    QUrl m_pendingUrl;                        // asked for before the view was made
};

// CPBrowserControl of a build without the notice view (UPDATER_NOTICE_VIEW off): there is no
// browser to host, so the control never asks for a site and CPWebBrowser::Create, finding
// none, deletes it and reports no window. The notice area then shows the skin beneath.
#include "webview/CPBrowserControl.h"

#include "webview/COleControlSite.h"

CPBrowserControl::CPBrowserControl(QWidget* parent) : QFrame(parent) {}

CPBrowserControl::~CPBrowserControl() = default;

void CPBrowserControl::Navigate(const QString&) {}

QString CPBrowserControl::LocationURL() const { return QString(); }

void CPBrowserControl::HostInfoChanged() {}

QString CPBrowserControl::ExternalScript(IDispatch*, const QStringList&) { return QString(); }

void CPBrowserControl::ApplyHostInfo() {}

void CPBrowserControl::OnContextMenuRequested(const QPoint&) {}

QWebEngineView* CPBrowserControl::View() { return nullptr; }

void CPBrowserControl::paintEvent(QPaintEvent* event) { QFrame::paintEvent(event); }

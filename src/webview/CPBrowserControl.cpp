#include "webview/CPBrowserControl.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QOpenGLWidget>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <string>

#include "webview/COccManager.h"
#include "webview/COleControlSite.h"
#include "webview/CPNoticePage.h"
#include "webview/CPImpIDispatch.h"
#include "webview/IDocHostUIHandler.h"

namespace {

// The frame drawn when the host does not switch the 3-D border off.
constexpr int kBorderWidth = 2;

QJsonValue PropertyValue(IDispatch* external, const QString& name) {
    std::u16string wide(reinterpret_cast<const char16_t*>(name.utf16()), size_t(name.size()));
    LPOLESTR names[1] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    if (external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) != S_OK)
        return QJsonValue(QJsonValue::Undefined);
    DISPPARAMS none;
    VARIANT result;
    VariantInit(&result);
    if (FAILED(external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                &result, nullptr, nullptr)))
        return QJsonValue(QJsonValue::Undefined);
    QJsonValue value;
    switch (result.vt) {
        case VT_BSTR:
            value = QString::fromUtf16(result.bstrVal, qsizetype(SysStringLen(result.bstrVal)));
            break;
        case VT_I4:
            value = int(result.lVal);
            break;
        case VT_BOOL:
            value = result.boolVal != 0;
            break;
        default:
            value = QJsonValue(QJsonValue::Null);
            break;
    }
    VariantClear(&result);
    return value;
}

}  // namespace

CPBrowserControl::CPBrowserControl(QWidget* parent) : QFrame(parent) {
    m_site.reset(AfxGetOccManager()->CreateSite(this));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The page draws into an OpenGL child widget that it makes only once the view first
    // shows. A top-level window holding such a child is drawn through OpenGL, and Qt makes a
    // shown raster window anew to switch it over: the main window would vanish and come back
    // once after it first showed. This child of the same kind, never shown, switches the
    // window now, while it is still hidden, so it is mapped once and stays.
    (new QOpenGLWidget(this))->hide();

    void* handler = nullptr;
    if (m_site && m_site->QueryInterface(IID_IDocHostUIHandler, &handler) == S_OK)
        m_pHandler = static_cast<IDocHostUIHandler*>(handler);
    if (!m_pHandler || m_pHandler->GetExternal(&m_pExternal) != S_OK) m_pExternal = nullptr;
    ApplyHostInfo();
    // The browser engine takes longer to start than the whole window takes to draw: the view
    // is made once the frame holding this control is out (or at once when asked for, see
    // View()).
}

void CPBrowserControl::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!m_view && !m_viewQueued) {
        m_viewQueued = true;
        // Queued: the frame being painted reaches the screen before the engine starts.
        QMetaObject::invokeMethod(
            this, [this] { View(); }, Qt::QueuedConnection);
    }
}

QWebEngineView* CPBrowserControl::View() {
    if (m_view) return m_view;
    m_view = new QWebEngineView(this);
    // Set before anything is configured on the page; the view owns it.
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    // The notice server hears the language the window speaks (see PrepareWebEngine).
    profile->setHttpAcceptLanguage(QStringLiteral("ko-KR,ko"));
    m_view->setPage(new CPNoticePage(profile, m_view));
    layout()->addWidget(m_view);

    if (m_pExternal) {
        QWebEngineScript script;
        script.setName(QStringLiteral("external"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(true);
        script.setSourceCode(
            ExternalScript(m_pExternal, {QString::fromUtf16(CPImpIDispatch::kPropertyName)}));
        m_view->page()->scripts().insert(script);
    }

    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this,
            &CPBrowserControl::OnContextMenuRequested);
    connect(m_view, &QWebEngineView::loadStarted, this, &CPBrowserControl::ApplyHostInfo);
    ApplyHostInfo();
    if (!m_pendingUrl.isEmpty()) m_view->setUrl(m_pendingUrl);
    m_pendingUrl.clear();
    return m_view;
}

CPBrowserControl::~CPBrowserControl() {
    if (m_pExternal) m_pExternal->Release();
    if (m_pHandler) m_pHandler->Release();
    m_pExternal = nullptr;
    m_pHandler = nullptr;
    // The page goes before the site it was configured from.
    delete m_view;
    m_view = nullptr;
}

void CPBrowserControl::Navigate(const QString& url) {
    if (url.isEmpty()) return;
    QUrl target = QUrl::fromUserInput(url, QDir::currentPath());
    if (!target.isValid()) return;
    if (m_view || !isVisible()) {
        View()->setUrl(target);  // a hidden control paints no first frame to wait for
    } else {
        m_pendingUrl = target;  // opened as soon as the view is made
    }
}

QString CPBrowserControl::LocationURL() const {
    return (m_view ? m_view->url() : m_pendingUrl).toString();
}

void CPBrowserControl::HostInfoChanged() { ApplyHostInfo(); }

void CPBrowserControl::ApplyHostInfo() {
    DOCHOSTUIINFO info;
    if (!m_pHandler || m_pHandler->GetHostInfo(&info) != S_OK) info = DOCHOSTUIINFO{};
    if (info.dwFlags & DOCHOSTUIFLAG_NO3DBORDER) {
        setFrameStyle(QFrame::NoFrame);
    } else {
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        setLineWidth(kBorderWidth);
    }
    if (m_view)
        m_view->settings()->setAttribute(QWebEngineSettings::ShowScrollBars,
                                         !(info.dwFlags & DOCHOSTUIFLAG_SCROLL_NO));
}

void CPBrowserControl::OnContextMenuRequested(const QPoint& pos) {
    POINT pt{pos.x(), pos.y()};
    bool own = !m_pHandler ||
               m_pHandler->ShowContextMenu(CONTEXT_MENU_DEFAULT, &pt, nullptr, nullptr) != S_OK;
    if (own) {
        QMenu* menu = m_view->createStandardContextMenu();
        if (menu) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(m_view->mapToGlobal(pos));
        } else {
            own = false;
        }
    }
    emit contextMenuAnswered(own);
}

QString CPBrowserControl::ExternalScript(IDispatch* external, const QStringList& names) {
    QJsonObject values;
    if (external) {
        for (const QString& name : names) {
            QJsonValue v = PropertyValue(external, name);
            if (!v.isUndefined()) values.insert(name, v);
        }
    }
    const QString json = QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact));
    // The browser's own window.external is replaceable; a frozen plain object keeps page
    // script from changing the host's answers. Each answered name is a function, so that a
    // method call of it answers nothing (undefined) and the script goes on, as the object
    // does for a call; read as a value it converts to the answer (text, ==, +), and awaiting
    // it or Promise.resolve gives the answer itself.
    return QStringLiteral(
               "(function(){var v=Object.freeze(%1),e={};"
               "Object.keys(v).forEach(function(k){var a=v[k],f=function(){};"
               "f.toString=f.valueOf=f[Symbol.toPrimitive]=function(){return a;};"
               "f.then=function(r){if(typeof r==='function')r(a);};"
               "e[k]=Object.freeze(f);});"
               "Object.freeze(e);"
               "try{Object.defineProperty(window,'external',"
               "{value:e,writable:false,configurable:true,enumerable:true});}"
               "catch(x){window.external=e;}})();")
        .arg(json);
}

// The browser control's site in the notice view. Besides the base site it offers
// IDocHostUIHandler, through which the browser asks the host for its border, double-click
// behaviour, context menu and external object. Owned by the control it hosts; window's
// thread only.
#pragma once

#include "webview/COleControlSite.h"
#include "webview/CPImpIDispatch.h"
#include "webview/IDocHostUIHandler.h"

class CPControlSite : public COleControlSite {
public:
    explicit CPControlSite(QWidget* container);

    DWORD GetHostFlags() const { return m_dwHostFlags; }
    void SetHostFlags(DWORD flags) { m_dwHostFlags = flags; }
    DWORD GetDoubleClick() const { return m_dwDoubleClick; }
    DWORD GetContextMenuSwitch() const { return m_dwContextMenu; }
    // Nothing in the updater changes the switch; the tests do.
    void SetContextMenuSwitch(DWORD on) { m_dwContextMenu = on; }

    // The handler has no reference count of its own: it forwards to the site's.
    class XDocHostUIHandler : public IDocHostUIHandler {
    public:
        explicit XDocHostUIHandler(CPControlSite* site) : m_pSite(site) {}

        HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG AddRef() override;
        ULONG Release() override;

        HRESULT ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown* pcmdtReserved,
                                IDispatch* pdispReserved) override;
        HRESULT GetHostInfo(DOCHOSTUIINFO* pInfo) override;
        HRESULT ShowUI(DWORD dwID, IOleInPlaceActiveObject* pActiveObject,
                       IOleCommandTarget* pCommandTarget, IOleInPlaceFrame* pFrame,
                       IOleInPlaceUIWindow* pDoc) override;
        HRESULT HideUI() override;
        HRESULT UpdateUI() override;
        HRESULT EnableModeless(BOOL fEnable) override;
        HRESULT OnDocWindowActivate(BOOL fActivate) override;
        HRESULT OnFrameWindowActivate(BOOL fActivate) override;
        HRESULT ResizeBorder(const platform::RECT* prcBorder, IOleInPlaceUIWindow* pUIWindow,
                             BOOL fRameWindow) override;
        HRESULT TranslateAccelerator(MSG* lpMsg, const GUID* pguidCmdGroup, DWORD nCmdID) override;
        HRESULT GetOptionKeyPath(LPOLESTR* pchKey, DWORD dw) override;
        HRESULT GetDropTarget(IDropTarget* pDropTarget, IDropTarget** ppDropTarget) override;
        HRESULT GetExternal(IDispatch** ppDispatch) override;
        HRESULT TranslateUrl(DWORD dwTranslate, OLECHAR* pchURLIn, OLECHAR** ppchURLOut) override;
        HRESULT FilterDataObject(IDataObject* pDO, IDataObject** ppDORet) override;

        CPImpIDispatch m_external;

    private:
        CPControlSite* m_pSite;
    };

protected:
    IUnknown* GetInterface(REFIID riid) override;

private:
    DWORD m_dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    DWORD m_dwHostFlags = 0;
    DWORD m_dwContextMenu = 1;
    XDocHostUIHandler m_xDocHostUIHandler{this};
};

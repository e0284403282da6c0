/*
 * Extends the base control site with the browser's host-customisation interface. GetInterface
 * hands out the embedded handler, whose reference counting and interface queries go back to the
 * site, so both behave as one COM object. The handler's answers come from the site's fields, so a
 * changed setting shows at the browser's next call.
 */
#include "webview/CPControlSite.h"

CPControlSite::CPControlSite(QWidget* container) : COleControlSite(container) {}

IUnknown* CPControlSite::GetInterface(REFIID riid) {
    if (riid == IID_IDocHostUIHandler) return &m_xDocHostUIHandler;
    return COleControlSite::GetInterface(riid);
}

using Handler = CPControlSite::XDocHostUIHandler;

HRESULT Handler::QueryInterface(REFIID riid, void** ppvObject) {
    return m_pSite->QueryInterface(riid, ppvObject);
}

ULONG Handler::AddRef() { return m_pSite->AddRef(); }

ULONG Handler::Release() { return m_pSite->Release(); }

HRESULT Handler::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) {
    // S_FALSE lets the browser show its own menu; S_OK means the host handled it (none).
    return m_pSite->m_dwContextMenu ? S_FALSE : S_OK;
}

// Fills only these three fields; the two string pointers stay as the caller set them.
HRESULT Handler::GetHostInfo(DOCHOSTUIINFO* pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->cbSize = 20;
    pInfo->dwFlags = m_pSite->m_dwHostFlags;
    pInfo->dwDoubleClick = m_pSite->m_dwDoubleClick;
    return S_OK;
}

HRESULT Handler::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                        IOleInPlaceUIWindow*) {
    return S_OK;
}

HRESULT Handler::HideUI() { return S_OK; }

HRESULT Handler::UpdateUI() { return S_OK; }

HRESULT Handler::EnableModeless(BOOL) { return E_NOTIMPL; }

HRESULT Handler::OnDocWindowActivate(BOOL) { return E_NOTIMPL; }

HRESULT Handler::OnFrameWindowActivate(BOOL) { return E_NOTIMPL; }

HRESULT Handler::ResizeBorder(const platform::RECT*, IOleInPlaceUIWindow*, BOOL) {
    return E_NOTIMPL;
}

// S_FALSE says that the host did not take the key, so the browser's own handling goes on.
HRESULT Handler::TranslateAccelerator(MSG*, const GUID*, DWORD) { return S_FALSE; }

HRESULT Handler::GetOptionKeyPath(LPOLESTR*, DWORD) { return E_NOTIMPL; }

HRESULT Handler::GetDropTarget(IDropTarget*, IDropTarget**) { return E_NOTIMPL; }

HRESULT Handler::GetExternal(IDispatch** ppDispatch) {
    if (!ppDispatch) return E_POINTER;
    *ppDispatch = &m_external;
    // The returned pointer carries a reference, which the caller gives back with Release; the
    // object itself lives only as long as the site.
    m_external.AddRef();
    return S_OK;
}

HRESULT Handler::TranslateUrl(DWORD, OLECHAR*, OLECHAR**) { return E_NOTIMPL; }

HRESULT Handler::FilterDataObject(IDataObject*, IDataObject**) { return E_NOTIMPL; }

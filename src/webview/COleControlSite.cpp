/*
 * Answers interface queries through the overridable GetInterface and keeps a reference count that
 * triggers nothing.
 */
#include "webview/COleControlSite.h"

COleControlSite::COleControlSite(QWidget* container) : m_container(container) {}

HRESULT COleControlSite::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    IUnknown* found = GetInterface(riid);
    *ppvObject = found;
    // The caller's pointer is already null here, as COM expects of a failed query.
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    return S_OK;
}

ULONG COleControlSite::AddRef() { return ++m_refCount; }

ULONG COleControlSite::Release() { return --m_refCount; }

IUnknown* COleControlSite::GetInterface(REFIID riid) {
    if (riid == IID_IUnknown) return this;
    return nullptr;
}

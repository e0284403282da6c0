// The external object that the notice page's script reaches as window.external. It answers
// one property, xxyyzz, with the text "Wibble"; every other use has no effect.
// Lives by value in the control site's handler and dies with it: the reference count is
// kept for the callers' bookkeeping and never destroys the object. Window's thread only.
#pragma once

#include "webview/ComTypes.h"

class CPImpIDispatch : public IDispatch {
public:
    static constexpr DISPID DISPID_XXYYZZ = 12345;
    static constexpr const char16_t* kPropertyName = u"xxyyzz";
    static constexpr const char16_t* kPropertyValue = u"Wibble";

    CPImpIDispatch() = default;
    CPImpIDispatch(const CPImpIDispatch&) = delete;
    CPImpIDispatch& operator=(const CPImpIDispatch&) = delete;
    virtual ~CPImpIDispatch() = default;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    // Every name is looked up, also after a miss: "xxyyzz" (character width ignored) gets
    // DISPID_XXYYZZ, any other name DISPID_UNKNOWN and makes the result DISP_E_UNKNOWNNAME.
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                          DISPID* rgDispId) override;
    // A property get of DISPID_XXYYZZ with an out result stores a new VT_BSTR "Wibble" there
    // (the caller frees it); anything else leaves everything untouched. Always S_OK.
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                   UINT* puArgErr) override;

    ULONG RefCount() const { return m_refCount; }

private:
    ULONG m_refCount = 0;
};

/*
 * Implements a late-bound object with one readable property. A caller first turns the name into a
 * dispatch id through GetIDsOfNames, then passes that id to Invoke to read the text.
 */
#include "webview/CPImpIDispatch.h"

namespace {

// Folds the full-width forms of ASCII (U+FF01..U+FF5E) and the ideographic space onto their
// narrow counterparts, which is what ignoring character width means for these names.
char16_t NarrowForm(char16_t c) {
    // Full-width x, U+FF58, becomes 0xFF58 - 0xFF01 + 0x21 = 0x78, the plain x.
    if (c >= 0xFF01 && c <= 0xFF5E) return char16_t(c - 0xFF01 + 0x21);
    if (c == 0x3000) return u' ';
    return c;
}

// Whole-name comparison, case-sensitive, width-insensitive.
bool SameNameIgnoringWidth(const OLECHAR* a, const OLECHAR* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        if (NarrowForm(*a) != NarrowForm(*b)) return false;
        // Testing one string is enough: the folded characters are equal here, and no nonzero
        // character folds to zero.
        if (*a == 0) return true;
    }
}

}  // namespace

HRESULT CPImpIDispatch::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *ppvObject = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG CPImpIDispatch::AddRef() { return ++m_refCount; }

ULONG CPImpIDispatch::Release() { return --m_refCount; }

HRESULT CPImpIDispatch::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

HRESULT CPImpIDispatch::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT CPImpIDispatch::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID,
                                      DISPID* rgDispId) {
    if (cNames > 0 && (!rgszNames || !rgDispId)) return E_POINTER;
    HRESULT result = S_OK;
    for (UINT i = 0; i < cNames; ++i) {
        if (SameNameIgnoringWidth(rgszNames[i], kPropertyName)) {
            rgDispId[i] = DISPID_XXYYZZ;
        } else {
            rgDispId[i] = DISPID_UNKNOWN;
            // A later hit does not reset this: for "foo", "xxyyzz" the ids are -1 and 12345, and
            // the result is still the error.
            result = DISP_E_UNKNOWNNAME;
        }
    }
    return result;
}

HRESULT CPImpIDispatch::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS*,
                               VARIANT* pVarResult, EXCEPINFO*, UINT*) {
    // The flag is tested as a bit, so a combined method and property get (0x3) is answered too.
    if (dispIdMember == DISPID_XXYYZZ && (wFlags & DISPATCH_PROPERTYGET) && pVarResult) {
        // Nothing is freed here, so the caller's variant must not still own a string.
        VariantInit(pVarResult);
        pVarResult->vt = VT_BSTR;
        pVarResult->bstrVal = SysAllocString(kPropertyValue);
    }
    return S_OK;
}

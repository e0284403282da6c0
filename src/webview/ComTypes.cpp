/*
 * Implements length-prefixed strings and the clearing of variants that own them. Allocation and
 * freeing must agree on the hidden prefix, so strings made here have to be freed by SysFreeString,
 * not by free.
 */
#include "webview/ComTypes.h"

#include <cstdlib>
#include <cstring>

// Layout: a 32-bit byte count, then the characters and a terminating zero. The BSTR points
// at the first character.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Keeps the byte count within 32 bits: 2^28 characters take 2^29 bytes.
    if (length > (1u << 28)) return nullptr;
    auto* block =
        static_cast<char*>(std::malloc(sizeof(uint32_t) + (size_t(length) + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    uint32_t bytes = length * uint32_t(sizeof(OLECHAR));
    std::memcpy(block, &bytes, sizeof bytes);
    BSTR s = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
    if (text)
        std::memcpy(s, text, size_t(length) * sizeof(OLECHAR));
    else
        std::memset(s, 0, size_t(length) * sizeof(OLECHAR));
    s[length] = 0;
    return s;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    UINT n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
    // Steps back over the prefix to the address malloc returned.
    if (text) std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
    if (!text) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(text) - sizeof(uint32_t), sizeof bytes);
    // "Wibble" has a prefix of 12 bytes, which gives 6 characters; the terminating zero is not
    // counted.
    return bytes / uint32_t(sizeof(OLECHAR));
}

void VariantInit(VARIANT* v) {
    if (!v) return;
    v->vt = VT_EMPTY;
    v->bstrVal = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    else if (v->vt == VT_DISPATCH && v->pdispVal)
        v->pdispVal->Release();
    // Leaves no stale pointer behind, so clearing twice does not free twice.
    VariantInit(v);
    return S_OK;
}

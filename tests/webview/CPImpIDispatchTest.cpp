// The external object's answers as tables: names, invocation, interfaces and reference counts.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "webview/CPImpIDispatch.h"
#include "webview/IDocHostUIHandler.h"

namespace {

// Tables drive the external object through its IDispatch calls: looking up names, then invoking a
// member by its id, then asking for interfaces and counting references. Each parameterised row
// gets a fresh object on the stack, so no state passes between rows. Output slots are filled with
// odd values beforehand, which tells a written answer from an untouched one.
struct NamesCase {
    std::vector<std::u16string> names;
    // One id per name, in the same order; -1 is DISPID_UNKNOWN, for a name the object does not
    // know.
    std::vector<DISPID> ids;
    HRESULT result;
};

class GetIDsOfNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(GetIDsOfNamesTest, AnswersEveryName) {
    const NamesCase& c = GetParam();
    CPImpIDispatch external;
    // The call takes writable strings, so the const row is copied. The pointers lead into this
    // copy, which must not be resized before the call.
    std::vector<std::u16string> storage = c.names;
    std::vector<LPOLESTR> names;
    for (auto& n : storage) names.push_back(n.data());
    std::vector<DISPID> ids(names.size(), 777);
    EXPECT_EQ(external.GetIDsOfNames(IID_NULL, names.data(), UINT(names.size()),
                                     LOCALE_USER_DEFAULT, ids.data()),
              c.result);
    EXPECT_EQ(ids, c.ids);
}

// One unknown name fails the whole call, yet the others are still resolved: "other", "xxyyzz"
// gives -1, 12345. Character width is ignored but case is not, and neither a prefix nor a longer
// name matches. An empty list has nothing to fail, so it gives S_OK.
INSTANTIATE_TEST_SUITE_P(
    Names, GetIDsOfNamesTest,
    ::testing::Values(NamesCase{{u"xxyyzz"}, {12345}, S_OK},
                      NamesCase{{u"xxyyzz", u"other"}, {12345, -1}, DISP_E_UNKNOWNNAME},
                      NamesCase{{u"other", u"xxyyzz"}, {-1, 12345}, DISP_E_UNKNOWNNAME},
                      NamesCase{
                          {u"\uFF58\uFF58\uFF59\uFF59\uFF5A\uFF5A"}, {12345}, S_OK},  // full width
                      NamesCase{{u"XXYYZZ"}, {-1}, DISP_E_UNKNOWNNAME},
                      NamesCase{{u"xxy"}, {-1}, DISP_E_UNKNOWNNAME},
                      NamesCase{{u"xxyyzzz"}, {-1}, DISP_E_UNKNOWNNAME},
                      NamesCase{{u""}, {-1}, DISP_E_UNKNOWNNAME}, NamesCase{{}, {}, S_OK}));

TEST(GetIDsOfNames, MissingArraysAreRefused) {
    CPImpIDispatch external;
    DISPID id = 0;
    // The count promises one name, so the null array is an error here, unlike an empty list.
    EXPECT_EQ(external.GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
}

struct InvokeCase {
    const char* what;
    DISPID member;
    WORD flags;
    bool withResult;
    bool gives;  // "Wibble" expected; otherwise the result stays untouched
};

class InvokeTest : public ::testing::TestWithParam<InvokeCase> {};

TEST_P(InvokeTest, OnlyAPropertyGetOfXxyyzzAnswers) {
    const InvokeCase& c = GetParam();
    CPImpIDispatch external;
    VARIANT result;
    result.vt = VT_I4;
    result.lVal = 4242;
    DISPPARAMS params;
    // S_OK comes back even when nothing is answered, so a caller can tell only by whether the
    // result changed.
    EXPECT_EQ(external.Invoke(c.member, IID_NULL, 0, c.flags, &params,
                              c.withResult ? &result : nullptr, nullptr, nullptr),
              S_OK)
        << c.what;
    if (c.gives) {
        ASSERT_EQ(result.vt, VT_BSTR) << c.what;
        EXPECT_EQ(std::u16string(result.bstrVal, SysStringLen(result.bstrVal)), u"Wibble");
        // The returned string belongs to the caller, who frees it here.
        VariantClear(&result);
    } else {
        EXPECT_EQ(result.vt, VT_I4) << c.what;
        EXPECT_EQ(result.lVal, 4242) << c.what;
    }
}

// The get flag counts as a bit: combined with DISPATCH_METHOD it still answers, while
// DISPATCH_METHOD alone does not.
INSTANTIATE_TEST_SUITE_P(
    Invoke, InvokeTest,
    ::testing::Values(InvokeCase{"property get", 12345, DISPATCH_PROPERTYGET, true, true},
                      InvokeCase{"get or method", 12345, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
                                 true, true},
                      InvokeCase{"method", 12345, DISPATCH_METHOD, true, false},
                      InvokeCase{"property put", 12345, DISPATCH_PROPERTYPUT, true, false},
                      InvokeCase{"no out result", 12345, DISPATCH_PROPERTYGET, false, false},
                      InvokeCase{"other member", 1, DISPATCH_PROPERTYGET, true, false},
                      InvokeCase{"unknown id", DISPID_UNKNOWN, DISPATCH_PROPERTYGET, true, false}));

TEST(ExternalObject, QueryInterfaceAndReferenceCounts) {
    CPImpIDispatch external;
    struct Case {
        IID iid;
        HRESULT result;
    };
    const Case cases[] = {{IID_IUnknown, S_OK},
                          {IID_IDispatch, S_OK},
                          {IID_IDocHostUIHandler, E_NOINTERFACE},
                          {IID_NULL, E_NOINTERFACE}};
    for (const Case& c : cases) {
        // Not null at the start, so the null expected after a refusal must come from the call.
        void* out = reinterpret_cast<void*>(0x1);
        const ULONG before = external.RefCount();
        EXPECT_EQ(external.QueryInterface(c.iid, &out), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(out, static_cast<IDispatch*>(&external));
            EXPECT_EQ(external.RefCount(), before + 1);
            external.Release();
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(external.RefCount(), before);
        }
    }
    EXPECT_EQ(external.GetTypeInfoCount(nullptr), E_NOTIMPL);
    EXPECT_EQ(external.GetTypeInfo(0, 0, nullptr), E_NOTIMPL);

    // The loop released each reference it took, so the count starts from zero here.
    EXPECT_EQ(external.AddRef(), 1u);
    EXPECT_EQ(external.AddRef(), 2u);
    EXPECT_EQ(external.Release(), 1u);
    EXPECT_EQ(external.Release(), 0u);  // and the object is still there
    EXPECT_EQ(external.AddRef(), 1u);
}

}  // namespace

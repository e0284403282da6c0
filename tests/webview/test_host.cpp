// The host objects' answers as tables: the external object's dispatch, the control site's
// handler and manager, the page script built from the external object, and a notice view
// without a window.
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "webview/CPBrowserControl.h"
#include "webview/CPControlSite.h"
#include "webview/CPImpIDispatch.h"
#include "webview/CPWebBrowser.h"
#include "webview/CROccManager.h"

namespace {

// One call with several names: the ids expected for them, position by position, and the result
// expected for the call as a whole.
struct NamesCase {
    std::vector<std::u16string> names;
    std::vector<DISPID> ids;
    HRESULT result;
};

class GetIDsOfNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(GetIDsOfNamesTest, AnswersEveryName) {
    const NamesCase& c = GetParam();
    CPImpIDispatch external;
    // The interface takes pointers to writable strings, so the const parameter is copied first.
    // The pointers refer into this vector, which must not change while they are in use.
    std::vector<std::u16string> storage = c.names;
    std::vector<LPOLESTR> names;
    for (auto& n : storage) names.push_back(n.data());
    // Filled with 777 beforehand, so an id slot that the call skipped would show up in the
    // comparison.
    std::vector<DISPID> ids(names.size(), 777);
    EXPECT_EQ(external.GetIDsOfNames(IID_NULL, names.data(), UINT(names.size()),
                                     LOCALE_USER_DEFAULT, ids.data()),
              c.result);
    // The ids are compared after a failed call too: known names still get their id, and unknown
    // ones get -1.
    EXPECT_EQ(ids, c.ids);
}

// One unknown name makes the whole result DISP_E_UNKNOWNNAME, wherever it stands in the list.
// Full-width letters match their normal forms, while upper case, a shorter name and a longer one
// do not. An empty list succeeds.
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
    // A count of 1 without an array of names is answered with E_POINTER before anything is looked
    // up.
    EXPECT_EQ(external.GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
}

// One call of Invoke: which member, with which flags, and whether the caller passes a place for
// the result.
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
    // The result starts as the integer 4242, so a call that gives nothing can be shown to have
    // left both the type and the value alone.
    result.vt = VT_I4;
    result.lVal = 4242;
    DISPPARAMS params;
    // Invoke returns S_OK in every case of the table, even for an unknown member, so a caller can
    // tell that there is an answer only from the result.
    EXPECT_EQ(external.Invoke(c.member, IID_NULL, 0, c.flags, &params,
                              c.withResult ? &result : nullptr, nullptr, nullptr),
              S_OK)
        << c.what;
    if (c.gives) {
        ASSERT_EQ(result.vt, VT_BSTR) << c.what;
        EXPECT_EQ(std::u16string(result.bstrVal, SysStringLen(result.bstrVal)), u"Wibble");
        // The string in the result belongs to the caller and is freed here.
        VariantClear(&result);
    } else {
        EXPECT_EQ(result.vt, VT_I4) << c.what;
        EXPECT_EQ(result.lVal, 4242) << c.what;
    }
}

// The get flag is tested as one bit among others: get combined with method answers, method alone
// does not. A get without a place for the result still succeeds.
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
        // Starts as a non-null value, so a refused query must have set the pointer to null itself.
        void* out = reinterpret_cast<void*>(0x1);
        const ULONG before = external.RefCount();
        EXPECT_EQ(external.QueryInterface(c.iid, &out), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(out, static_cast<IDispatch*>(&external));
            // A successful query adds one reference, which is given back below so that each case
            // starts from the same count.
            EXPECT_EQ(external.RefCount(), before + 1);
            external.Release();
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(external.RefCount(), before);
        }
    }
    EXPECT_EQ(external.GetTypeInfoCount(nullptr), E_NOTIMPL);
    EXPECT_EQ(external.GetTypeInfo(0, 0, nullptr), E_NOTIMPL);

    // Every query above has been balanced, so the count is back at 0 and the first AddRef gives 1.
    EXPECT_EQ(external.AddRef(), 1u);
    EXPECT_EQ(external.AddRef(), 2u);
    EXPECT_EQ(external.Release(), 1u);
    EXPECT_EQ(external.Release(), 0u);  // and the object is still there
    EXPECT_EQ(external.AddRef(), 1u);
}

// Returns the handler interface of a site. The query adds a reference to the site, which the
// caller gives back with Release on the handler.
IDocHostUIHandler* HandlerOf(CPControlSite& site) {
    void* p = nullptr;
    EXPECT_EQ(site.QueryInterface(IID_IDocHostUIHandler, &p), S_OK);
    return static_cast<IDocHostUIHandler*>(p);
}

TEST(ControlSite, HandlerAnswersInSlotOrder) {
    CPControlSite site(nullptr);
    IDocHostUIHandler* h = HandlerOf(site);
    ASSERT_NE(h, nullptr);
    // Each entry wraps its call in a function, because the methods take different arguments and
    // could not share a table otherwise.
    struct Case {
        const char* slot;
        std::function<HRESULT()> call;
        HRESULT result;
    };
    const Case cases[] = {
        {"ShowContextMenu", [&] { return h->ShowContextMenu(0, nullptr, nullptr, nullptr); },
         S_FALSE},
        {"ShowUI", [&] { return h->ShowUI(0, nullptr, nullptr, nullptr, nullptr); }, S_OK},
        {"HideUI", [&] { return h->HideUI(); }, S_OK},
        {"UpdateUI", [&] { return h->UpdateUI(); }, S_OK},
        {"EnableModeless", [&] { return h->EnableModeless(1); }, E_NOTIMPL},
        {"OnDocWindowActivate", [&] { return h->OnDocWindowActivate(1); }, E_NOTIMPL},
        {"OnFrameWindowActivate", [&] { return h->OnFrameWindowActivate(1); }, E_NOTIMPL},
        {"ResizeBorder", [&] { return h->ResizeBorder(nullptr, nullptr, 0); }, E_NOTIMPL},
        {"TranslateAccelerator", [&] { return h->TranslateAccelerator(nullptr, nullptr, 0); },
         S_FALSE},
        {"GetOptionKeyPath", [&] { return h->GetOptionKeyPath(nullptr, 0); }, E_NOTIMPL},
        {"GetDropTarget", [&] { return h->GetDropTarget(nullptr, nullptr); }, E_NOTIMPL},
        {"TranslateUrl", [&] { return h->TranslateUrl(0, nullptr, nullptr); }, E_NOTIMPL},
        {"FilterDataObject", [&] { return h->FilterDataObject(nullptr, nullptr); }, E_NOTIMPL},
    };
    // The handler accepts null for all these arguments, and the answers do not depend on them.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.slot;

    // S_FALSE leaves the menu to the browser, and S_OK says that the host has dealt with it. With
    // the switch at 0 the answer changes to S_OK and no menu appears.
    site.SetContextMenuSwitch(0);
    EXPECT_EQ(h->ShowContextMenu(0, nullptr, nullptr, nullptr), S_OK);
    h->Release();
}

TEST(ControlSite, HostInfoCarriesFlagsAndDoubleClick) {
    CPControlSite site(nullptr);
    IDocHostUIHandler* h = HandlerOf(site);
    OLECHAR css[] = u"x";
    DOCHOSTUIINFO info;
    // The structure is filled with wrong values first, so the checks show which fields GetHostInfo
    // writes and which it leaves.
    info.cbSize = 99;
    info.dwFlags = 0xFFFF;
    info.dwDoubleClick = 7;
    info.pchHostCss = css;
    EXPECT_EQ(site.GetHostFlags(), 0u);
    site.SetHostFlags(DOCHOSTUIFLAG_NO3DBORDER);
    EXPECT_EQ(h->GetHostInfo(&info), S_OK);
    EXPECT_EQ(info.cbSize, 20u);
    // The flags are replaced and not merged: 0xFFFF going in comes back as the site's one flag.
    EXPECT_EQ(info.dwFlags, DOCHOSTUIFLAG_NO3DBORDER);
    EXPECT_EQ(info.dwDoubleClick, DOCHOSTUIDBLCLK_DEFAULT);
    // The style pointer is left as the caller set it.
    EXPECT_EQ(info.pchHostCss, css);
    h->Release();
}

TEST(ControlSite, HandlerSharesTheSiteCountAndGivesTheExternalObject) {
    CPControlSite site(nullptr);
    IDocHostUIHandler* h = HandlerOf(site);  // one reference on the site
    EXPECT_EQ(h->AddRef(), 2u);
    // The count goes up through the handler and down through the site, from 2 to 1, which shows
    // that both use the same counter.
    EXPECT_EQ(site.Release(), 1u);

    void* self = nullptr;
    EXPECT_EQ(h->QueryInterface(IID_IUnknown, &self), S_OK);
    // A query for IUnknown through the handler gives the site's own IUnknown. COM requires this,
    // since callers compare that pointer to tell whether two interfaces belong to one object.
    EXPECT_EQ(self, static_cast<IUnknown*>(&site));
    // The external object is not reachable by a query on the handler; GetExternal below is the way
    // to it.
    EXPECT_EQ(h->QueryInterface(IID_IDispatch, &self), E_NOINTERFACE);
    EXPECT_EQ(self, nullptr);

    IDispatch* external = nullptr;
    EXPECT_EQ(h->GetExternal(&external), S_OK);
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(external->AddRef(), 2u);  // GetExternal added the first
    EXPECT_EQ(external->Release(), 1u);
}

TEST(OccManager, CreateSiteRemembersTheLastSite) {
    CROccManager manager;
    EXPECT_EQ(manager.m_pSite, nullptr);
    // The caller owns the sites that CreateSite returns and deletes them below; the manager just
    // keeps a pointer to the latest one.
    COleControlSite* first = manager.CreateSite(nullptr);
    EXPECT_EQ(manager.m_pSite, first);
    COleControlSite* second = manager.CreateSite(nullptr);
    EXPECT_EQ(manager.m_pSite, second);
    void* handler = nullptr;
    EXPECT_EQ(second->QueryInterface(IID_IDocHostUIHandler, &handler), S_OK);
    delete first;
    delete second;

    AfxEnableControlContainer(&manager);
    EXPECT_EQ(AfxGetOccManager(), &manager);
    // Called without an argument, this puts the default manager back. It has to happen before the
    // local manager goes out of scope, because the setting is global.
    AfxEnableControlContainer();
    EXPECT_NE(AfxGetOccManager(), &manager);
    // The default manager's sites have no handler: the browser keeps its defaults.
    COleControlSite* plain = AfxGetOccManager()->CreateSite(nullptr);
    EXPECT_EQ(plain->QueryInterface(IID_IDocHostUIHandler, &handler), E_NOINTERFACE);
    delete plain;
}

TEST(ExternalScript, PublishesTheNamesTheObjectAnswers) {
    CPImpIDispatch external;
    // Each name is looked up in the object, and a name without an id is left out of the script. Of
    // the two names here one is published with its value.
    const QString script = CPBrowserControl::ExternalScript(&external, {"xxyyzz", "notthere"});
    EXPECT_TRUE(script.contains(R"({"xxyyzz":"Wibble"})")) << script.toStdString();
    EXPECT_FALSE(script.contains("notthere"));
    // Without an object the script still defines the external object, as an empty frozen one.
    EXPECT_TRUE(CPBrowserControl::ExternalScript(nullptr, {"xxyyzz"}).contains("freeze({})"));
}

TEST(WebBrowser, WithoutAWindowEverythingIsANoOp) {
    CPWebBrowser browser;
    EXPECT_FALSE(browser.HasWindow());
    // Create refuses a null parent. The later calls then find no window, so the flags and the
    // address have nowhere to go, and the address and the site read back as empty and null.
    EXPECT_FALSE(browser.Create(nullptr, nullptr, 0, RECT{}, nullptr, 2005));
    browser.SetNo3DBorder(1, 0);
    browser.SetHostFlags(DOCHOSTUIFLAG_NO3DBORDER, 1);
    browser.Navigate("http://127.0.0.1:1/");
    EXPECT_EQ(browser.GetLocationURL(), "");
    EXPECT_EQ(browser.Site(), nullptr);
}

}  // namespace

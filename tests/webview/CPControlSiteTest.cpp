// The control site's handler and host information, and the manager that creates the sites.
#include <functional>
#include <gtest/gtest.h>

#include "webview/CPControlSite.h"
#include "webview/CPImpIDispatch.h"
#include "webview/CROccManager.h"

namespace {

// The tests drive a control site through the handler interface the browser would use, which this
// helper takes from the site by QueryInterface. That call adds a reference to the site, and the
// first two tests give it back with Release. Their sites are locals, so a count that reaches zero
// must not delete them. The sites from a manager's CreateSite are deleted by the test itself.
IDocHostUIHandler* HandlerOf(CPControlSite& site) {
    void* p = nullptr;
    EXPECT_EQ(site.QueryInterface(IID_IDocHostUIHandler, &p), S_OK);
    return static_cast<IDocHostUIHandler*>(p);
}

TEST(ControlSite, HandlerAnswersInSlotOrder) {
    CPControlSite site(nullptr);
    IDocHostUIHandler* h = HandlerOf(site);
    ASSERT_NE(h, nullptr);
    struct Case {
        const char* slot;
        std::function<HRESULT()> call;
        HRESULT result;
    };
    // The rows follow the interface's slot order; GetHostInfo and GetExternal have tests of their
    // own. S_FALSE means the host did not handle the menu or key, so the browser goes on with its
    // own.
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
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.slot;

    // Zero turns the menu off: S_OK tells the browser that the host dealt with it, so it shows
    // none of its own.
    site.SetContextMenuSwitch(0);
    EXPECT_EQ(h->ShowContextMenu(0, nullptr, nullptr, nullptr), S_OK);
    h->Release();
}

TEST(ControlSite, HostInfoCarriesFlagsAndDoubleClick) {
    CPControlSite site(nullptr);
    IDocHostUIHandler* h = HandlerOf(site);
    OLECHAR css[] = u"x";
    DOCHOSTUIINFO info;
    // The odd values show what the call writes: 99 comes back as 20, so the size is set rather
    // than checked, and 0xFFFF is replaced, not combined with the site's flags.
    info.cbSize = 99;
    info.dwFlags = 0xFFFF;
    info.dwDoubleClick = 7;
    info.pchHostCss = css;
    EXPECT_EQ(site.GetHostFlags(), 0u);
    site.SetHostFlags(DOCHOSTUIFLAG_NO3DBORDER);
    EXPECT_EQ(h->GetHostInfo(&info), S_OK);
    EXPECT_EQ(info.cbSize, 20u);
    EXPECT_EQ(info.dwFlags, DOCHOSTUIFLAG_NO3DBORDER);
    EXPECT_EQ(info.dwDoubleClick, DOCHOSTUIDBLCLK_DEFAULT);
    EXPECT_EQ(info.pchHostCss, css);
    h->Release();
}

TEST(ControlSite, HandlerSharesTheSiteCountAndGivesTheExternalObject) {
    CPControlSite site(nullptr);
    IDocHostUIHandler* h = HandlerOf(site);  // one reference on the site
    // HandlerOf left the count at 1, so this gives 2, and a release through the site gives 1: both
    // interfaces share one counter.
    EXPECT_EQ(h->AddRef(), 2u);
    EXPECT_EQ(site.Release(), 1u);

    void* self = nullptr;
    EXPECT_EQ(h->QueryInterface(IID_IUnknown, &self), S_OK);
    // COM identifies an object by its IUnknown pointer, so the handler must return the site's own.
    EXPECT_EQ(self, static_cast<IUnknown*>(&site));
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
    // Without an argument the default manager takes over; otherwise the global would still point
    // at this local after the test.
    AfxEnableControlContainer();
    EXPECT_NE(AfxGetOccManager(), &manager);
    // The default manager's sites have no handler: the browser keeps its defaults.
    COleControlSite* plain = AfxGetOccManager()->CreateSite(nullptr);
    EXPECT_EQ(plain->QueryInterface(IID_IDocHostUIHandler, &handler), E_NOINTERFACE);
    delete plain;
}

}  // namespace

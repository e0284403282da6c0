// The site through which a hosted browser control reaches its host. The base site offers
// IUnknown only; derived sites add interfaces by overriding GetInterface. The site is owned
// by the control it hosts (CPBrowserControl) and destroyed with it; its reference count is
// bookkeeping for the control's callers and never destroys it. Window's thread only.
#pragma once

#include "webview/ComTypes.h"

class QWidget;

class COleControlSite : public IUnknown {
public:
    // container: the window that hosts the control (not owned).
    explicit COleControlSite(QWidget* container);
    COleControlSite(const COleControlSite&) = delete;
    COleControlSite& operator=(const COleControlSite&) = delete;
    virtual ~COleControlSite() = default;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;

    QWidget* Container() const { return m_container; }

protected:
    // The interface map: the object for riid, or nullptr. QueryInterface adds the reference.
    virtual IUnknown* GetInterface(REFIID riid);

private:
    QWidget* m_container;
    ULONG m_refCount = 0;
};

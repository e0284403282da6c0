// The notice view's control-container manager: makes CPControlSite the site of the browser
// control and remembers the site it made last. It does not own that site (the control does);
// the pointer is only used while the notice view has its window. Window's thread only.
#pragma once

#include "webview/COccManager.h"

class CPControlSite;

class CROccManager : public COccManager {
public:
    CROccManager() = default;
    ~CROccManager() override;

    COleControlSite* CreateSite(QWidget* container) override;

    CPControlSite* m_pSite = nullptr;
};

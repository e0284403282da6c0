/*
 * Holds the process-wide pointer to the installed manager and substitutes a built-in one while it
 * is null.
 */
#include "webview/COccManager.h"

#include "webview/COleControlSite.h"

namespace {
COccManager* g_pOccManager = nullptr;

COccManager& DefaultManager() {
    static COccManager manager;
    return manager;
}
}  // namespace

COccManager::~COccManager() {
    // Destroying a manager that is not the installed one leaves the installation alone.
    if (g_pOccManager == this) g_pOccManager = nullptr;
}

COleControlSite* COccManager::CreateSite(QWidget* container) {
    return new COleControlSite(container);
}

void AfxEnableControlContainer(COccManager* manager) { g_pOccManager = manager; }

COccManager* AfxGetOccManager() { return g_pOccManager ? g_pOccManager : &DefaultManager(); }

/*
 * Creates a CPControlSite per request, overwriting the pointer to the previous one.
 */
#include "webview/CROccManager.h"

#include "webview/CPControlSite.h"

CROccManager::~CROccManager() = default;

COleControlSite* CROccManager::CreateSite(QWidget* container) {
    m_pSite = new CPControlSite(container);
    return m_pSite;
}

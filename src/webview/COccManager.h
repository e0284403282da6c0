// The process's control-container manager: the factory that makes the site for each control
// a window hosts. AfxEnableControlContainer installs one (or the default one) process-wide;
// a control being created asks AfxGetOccManager for its site. Window's thread only.
#pragma once

class COleControlSite;
class QWidget;

class COccManager {
public:
    COccManager() = default;
    COccManager(const COccManager&) = delete;
    COccManager& operator=(const COccManager&) = delete;
    virtual ~COccManager();

    // A new site for a control in container; the caller owns it.
    virtual COleControlSite* CreateSite(QWidget* container);
};

// Makes manager (not owned; it must outlive its use) the process's manager; nullptr selects
// the default manager. A manager that is destroyed while installed is uninstalled.
void AfxEnableControlContainer(COccManager* manager = nullptr);

// The installed manager; the default one when none was installed.
COccManager* AfxGetOccManager();

// The application object: start-up checks, the program directory as the current directory,
// the one main window, and its deletion at the end. GUI thread.
#pragma once

#include <QApplication>
#include <string>
#include <vector>

#include "support/CCommandLine.h"

class CUpdaterDlg;

class CUpdaterApp : public QApplication {
    Q_OBJECT
public:
    // argc/argv are the toolkit's own command line (they must outlive the object); args are
    // the program's arguments as started (argument 0 the program), which the switches are
    // read from.
    CUpdaterApp(int& argc, char** argv, std::vector<std::string> args);
    ~CUpdaterApp() override;

    // True to run the event loop; false to end at once (a message has been shown).
    bool InitInstance();
    // Deletes the main window; returns the exit status (ExitStatus): the controller's, or
    // the reason InitInstance ended the program.
    int ExitInstance(int exitCode);

    CUpdaterDlg* MainDialog() const { return m_pMainDlg; }

private:
    CCommandLine m_cmd;
    CUpdaterDlg* m_pMainDlg = nullptr;
    int m_initStatus = 0;
};

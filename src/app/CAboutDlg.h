// The About box: caption "Updater 정보", the program icon, the maker line and OK. Modal, no
// behaviour of its own. Window's thread.
#pragma once

#include <QDialog>
#include <QIcon>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    CAboutDlg(const QIcon& icon, QWidget* parent = nullptr);
};

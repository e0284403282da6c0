/*
 * Builds a fixed-size dialog entirely in the constructor, placing the children by dialog units
 * instead of a layout; OK ends it through QDialog::accept.
 */
#include "app/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>

namespace {
// Dialog units of the box's layout in pixels (a 9-point face: 6 x 12 pixel cells).
QRect Dlu(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 3 / 2, w * 3 / 2, h * 3 / 2); }
}  // namespace

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("Updater 정보"));
    setModal(true);
    // Integer division drops the halves: 235 x 55 units become 352 x 82 pixels.
    setFixedSize(Dlu(0, 0, 235, 55).size());

    // The dialog is the parent of each child, so Qt deletes them with it.
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(icon.pixmap(32, 32));
    iconLabel->setGeometry(Dlu(11, 17, 21, 20));

    auto* maker = new QLabel(QString::fromUtf8("Updater 1.0 - PelmorUpdate"), this);
    maker->setGeometry(Dlu(40, 10, 119, 8));

    auto* lines = new QLabel(QString::fromUtf8(" .\n ."), this);
    lines->setGeometry(Dlu(40, 25, 188, 23));
    lines->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* ok = new QPushButton(QString::fromUtf8("확인"), this);
    ok->setGeometry(Dlu(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

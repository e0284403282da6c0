#include "skin/WindowShape.h"

#include <QWidget>

void SetWindowShape(QWidget& window, const QRegion& shape) {
    // A one-pixel mask outside the window: nothing of the window is visible.
    window.setMask(shape.isEmpty() ? QRegion(-1, -1, 1, 1) : shape);
}

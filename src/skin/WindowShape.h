// Gives a window the shape of a region, as the skin's transparent colour cuts it.
#pragma once

#include <QRegion>

class QWidget;

// Only the pixels of shape stay visible. An empty shape hides the whole window (a widget
// mask that is empty would mean "no mask" instead). Window's thread.
void SetWindowShape(QWidget& window, const QRegion& shape);

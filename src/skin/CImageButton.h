// Push button that shows one of four pictures cut from the skin (normal, mouse over,
// pressed, disabled), drawn at the picture's own size from the button's top-left corner.
// Clicks, keyboard activation, focus and the default button work as for any QPushButton;
// only the look is replaced.
//
// Thread: window's thread only. Owns its four pictures.
#pragma once

#include "skin/CButtonLook.h"
#include "skin/CRBitmap.h"

#include <QPushButton>
#include <cstdint>

class CImageButton : public QPushButton {
    Q_OBJECT
public:
    explicit CImageButton(QWidget* parent = nullptr);
    ~CImageButton() override;

    // Makes the normal picture the current one and repaints. Until then the button draws
    // nothing.
    void InitOwnerDraw();

    // The pictures, filled by the loader with CRBitmap::CopyFrom; the disabled one may stay
    // empty.
    CRBitmap& NormalImage() { return m_normal; }
    CRBitmap& OverImage() { return m_over; }
    CRBitmap& DownImage() { return m_down; }
    CRBitmap& DisableImage() { return m_disable; }

    // The picture shown now (null before InitOwnerDraw); 1 while the mouse is known to be
    // over the button.
    const CRBitmap* CurrentImage() const { return PictureOf(m_look.Current()); }
    int32_t IsTracking() const { return m_look.Tracking(); }

protected:
    // Follows the mouse and the enabled state before the default handling of every event.
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    const CRBitmap* PictureOf(CButtonLook::Picture picture) const;

    CRBitmap m_normal;
    CRBitmap m_over;
    CRBitmap m_down;
    CRBitmap m_disable;
    CButtonLook m_look;
    CButtonLook::Picture m_shown = CButtonLook::Picture::None;  // the last one asked to paint
};

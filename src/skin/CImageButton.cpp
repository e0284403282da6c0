#include "skin/CImageButton.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

CImageButton::CImageButton(QWidget* parent)
    : QPushButton(parent), m_look([this](CButtonLook::Picture p) {
          const CRBitmap* picture = PictureOf(p);
          return picture && picture->IsLoaded();
      }) {
    // Every move over the button is reported, not only moves with a button held.
    setMouseTracking(true);
}

CImageButton::~CImageButton() = default;

void CImageButton::InitOwnerDraw() {
    m_look.Init();
    update();
}

const CRBitmap* CImageButton::PictureOf(CButtonLook::Picture picture) const {
    return CButtonLook::Pick(picture, m_normal, m_over, m_down, m_disable);
}

bool CImageButton::event(QEvent* e) {
    const bool enabled = isEnabled();
    const auto leftButton = [e] {
        return static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
    };
    switch (e->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
            m_look.MouseOver(enabled);
            break;
        case QEvent::Leave:
            m_look.MouseLeft(enabled);
            break;
        case QEvent::MouseButtonPress:
            if (leftButton()) m_look.Pressed(enabled);
            break;
        case QEvent::MouseButtonRelease:
            if (leftButton()) m_look.Released(enabled);
            break;
        case QEvent::EnabledChange:
            m_look.EnabledChanged(enabled);
            break;
        default:
            break;
    }
    // A new picture is painted later from the event loop.
    if (m_look.Current() != m_shown) {
        m_shown = m_look.Current();
        update();
    }
    return QPushButton::event(e);
}

void CImageButton::paintEvent(QPaintEvent* /*e*/) {
    // The focus and default-button states are not drawn; only the current picture is.
    const CRBitmap* current = CurrentImage();
    if (!current || !current->IsLoaded()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, current->Image());
}

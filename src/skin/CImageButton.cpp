#include "skin/CImageButton.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

CImageButton::CImageButton(QWidget* parent) : QPushButton(parent) {
    // Every move over the button is reported, not only moves with a button held.
    setMouseTracking(true);
}

CImageButton::~CImageButton() = default;

void CImageButton::InitOwnerDraw() {
    m_current = &m_normal;
    update();
}

bool CImageButton::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
            // A disabled button gets no mouse reports. The first report while not tracking means
            // the mouse came in; the leave event that follows ends the tracking.
            if (isEnabled() && m_tracking == 0) {
                m_tracking = 1;
                ChangeState(State::Over);
            }
            break;
        case QEvent::Leave:
            m_tracking = 0;
            ChangeState(State::Normal);
            break;
        case QEvent::MouseButtonPress:
            if (isEnabled() && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
                ChangeState(State::Pressed);
            break;
        case QEvent::MouseButtonRelease:
            if (isEnabled() && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
                ChangeState(m_over.IsLoaded() ? State::Over : State::Normal);
            break;
        case QEvent::EnabledChange:
            ChangeState(isEnabled() ? State::Normal : State::Disabled);
            break;
        default:
            break;
    }
    return QPushButton::event(e);
}

void CImageButton::ChangeState(State state) {
    if (!isEnabled()) state = State::Disabled;
    const CRBitmap* picture = &m_normal;
    switch (state) {
        case State::Normal:
            picture = &m_normal;
            break;
        case State::Over:
            picture = &m_over;
            break;
        case State::Pressed:
            picture = &m_down;
            break;
        case State::Disabled:
            picture = &m_disable;
            break;
    }
    // Without a picture for the new state the button keeps showing its current one.
    if (picture->IsLoaded()) m_current = picture;
    update();
}

void CImageButton::paintEvent(QPaintEvent* /*e*/) {
    // The focus and default-button states are not drawn; only the current picture is.
    if (!m_current || !m_current->IsLoaded()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, m_current->Image());
}

/*
 * Keeps range, position and orientation, and leaves the geometry to ProgressBarRule: setters
 * change the state and request a repaint, and Draw later computes one blit from it.
 */
#include "skin/CMProgressCtrl.h"

#include "skin/ProgressBarRule.h"

CMProgressCtrl::CMProgressCtrl() = default;

CMProgressCtrl::~CMProgressCtrl() = default;

void CMProgressCtrl::SetRange(int32_t lower, int32_t upper) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (m_range.Set(lower, upper)) RequestRepaint();
}

void CMProgressCtrl::SetPos(int32_t pos) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    m_range.SetPos(pos);
    RequestRepaint();
}

void CMProgressCtrl::SetVertical(bool vertical) {
    // Only the kVertical bit changes; the rest of the format word is kept.
    StoreAndRepaint(m_format, vertical ? (m_format | kVertical) : (m_format & ~kVertical));
}

void CMProgressCtrl::GetRange(int32_t& lower, int32_t& upper) const {
    lower = Load(m_range.lower);
    upper = Load(m_range.upper);
}

int32_t CMProgressCtrl::GetPos() const { return Load(m_range.pos); }

void CMProgressCtrl::Draw(CRBitmap& dc) {
    // The base call also checks the thread, so the fields below are read without Load.
    CMWnd::Draw(dc);
    const ProgressBarRule::Blit b =
        ProgressBarRule::For(m_rect, (m_format & kVertical) != 0, m_range.lower, m_range.upper,
                             m_range.pos, m_bar.Width(), m_bar.Height(), m_back.Height());
    dc.BitBlt(b.x, b.y, b.width, b.height, m_bar, b.sourceX, b.sourceY);
}

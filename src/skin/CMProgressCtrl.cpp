#include "skin/CMProgressCtrl.h"

#include "skin/ProgressBarRule.h"

#include <algorithm>

CMProgressCtrl::CMProgressCtrl() = default;

CMProgressCtrl::~CMProgressCtrl() = default;

void CMProgressCtrl::SetRange(int32_t lower, int32_t upper) {
    DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker);
    if (lower >= upper) return;
    m_lower = lower;
    m_upper = upper;
    m_pos = std::clamp(m_pos, lower, upper);
    RequestRepaint();
}

void CMProgressCtrl::SetPos(int32_t pos) {
    StoreAndRepaint(m_pos, std::clamp(pos, m_lower, m_upper));
}

void CMProgressCtrl::SetVertical(bool vertical) {
    StoreAndRepaint(m_format, vertical ? (m_format | kVertical) : (m_format & ~kVertical));
}

void CMProgressCtrl::GetRange(int32_t& lower, int32_t& upper) const {
    lower = Load(m_lower);
    upper = Load(m_upper);
}

int32_t CMProgressCtrl::GetPos() const { return Load(m_pos); }

void CMProgressCtrl::Draw(CRBitmap& dc) {
    CMWnd::Draw(dc);
    const ProgressBarRule::Blit b =
        ProgressBarRule::For(m_rect, (m_format & kVertical) != 0, m_lower, m_upper, m_pos,
                             m_bar.Width(), m_bar.Height(), m_back.Height());
    dc.BitBlt(b.x, b.y, b.width, b.height, m_bar, b.sourceX, b.sourceY);
}

#include "skin/CMProgressCtrl.h"

#include <algorithm>

namespace {

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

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
    const platform::RECT& rect = m_rect;
    const uint32_t format = m_format;
    const int32_t lower = m_lower, upper = m_upper, pos = m_pos;

    // len = side * d / span in double precision, multiplied before dividing so that an exact
    // share stays exact (22 * 15 / 22 is 15, 22 * (15 / 22) is not); any 32-bit bounds, no
    // overflow, truncated toward zero.
    const double d = double(pos) - double(lower);
    const double span = double(upper) - double(lower);
    const int64_t rectWidth = int64_t(rect.right) - rect.left;
    const int64_t rectHeight = int64_t(rect.bottom) - rect.top;
    if (format & kVertical) {
        int64_t len = int64_t(double(rectHeight) * d / span);
        if (pos != 0 && len == 0) len = 1;  // any progress shows at least one pixel
        const int64_t width = rectWidth < 0 ? m_bar.Width() : rectWidth;
        const int64_t height = len < 0 ? m_bar.Height() : len;
        dc.BitBlt(rect.left, Clamp32(int64_t(rect.bottom) - len), Clamp32(width), Clamp32(height),
                  m_bar, 0, Clamp32(int64_t(m_back.Height()) - len));
    } else {
        int64_t len = int64_t(double(rectWidth) * d / span);
        if (pos != 0 && len == 0) len = 1;
        const int64_t width = len < 0 ? m_bar.Width() : len;
        const int64_t height = rectHeight < 0 ? m_bar.Height() : rectHeight;
        dc.BitBlt(rect.left, rect.top, Clamp32(width), Clamp32(height), m_bar, 0, 0);
    }
}

/*
 * Copies the part of the bar picture that matches the position into the drawing buffer, with a
 * shared rule working out the rectangles.
 */
#include "skin_win/CWinProgress.h"

void CWinProgress::SetRange(int32_t lower, int32_t upper) {
    if (m_range.Set(lower, upper)) RequestRepaint();
}

void CWinProgress::SetPos(int32_t pos) {
    m_range.SetPos(pos);
    RequestRepaint();
}

void CWinProgress::Draw(CWinBitmap& dc) {
    // Selects the font though no text is drawn: later elements without a font of their own take it
    // over.
    CWinElement::Draw(dc);
    const ProgressBarRule::Blit b =
        ProgressBarRule::For(m_rect, (m_format & kVertical) != 0, m_range.lower, m_range.upper,
                             m_range.pos, m_bar.Width(), m_bar.Height(), m_back.Height());
    dc.BitBlt(b.x, b.y, b.width, b.height, m_bar, b.sourceX, b.sourceY);
}

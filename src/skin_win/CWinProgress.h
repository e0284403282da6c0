// A progress bar element of the Windows window: the share of its rectangle that its position
// gives, drawn with its bar picture by the rule both toolkits share (skin/ProgressBarRule.h).
// The empty bar is part of the window's background.
//
// Threads: as CWinElement (the window's thread).
#pragma once

#include "skin/ProgressBarRule.h"
#include "skin_win/CWinBitmap.h"
#include "skin_win/CWinElement.h"

class CWinProgress : public CWinElement {
public:
    // Format bit that makes the bar vertical (as on Linux).
    static constexpr uint32_t kVertical = 0x2000;

    // Ignored when lower >= upper; otherwise stores the range, clamps the position into it
    // and asks for a repaint.
    void SetRange(int32_t lower, int32_t upper);
    // Stores the position clamped into the range, then asks for a repaint.
    void SetPos(int32_t pos);
    int32_t Pos() const { return m_range.pos; }

    // The pictures, cut out of the skin (CWinBitmap::CopyFrom). Of the background only its
    // height is used (the source row of vertical bars).
    CWinBitmap& BackImage() { return m_back; }
    CWinBitmap& BarImage() { return m_bar; }

    void Draw(CWinBitmap& dc) override;

private:
    CWinBitmap m_back;
    CWinBitmap m_bar;
    ProgressBarRule::Range m_range;
};

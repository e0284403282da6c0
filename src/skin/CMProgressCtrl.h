// Progress bar element: draws the share (position - lower) / (upper - lower) of its
// rectangle with its bar picture, growing right from the left edge, or up from the bottom
// edge when vertical. The empty bar is part of the window's background.
//
// Threads: as CMWnd (the window's thread).
#pragma once

#include "skin/CMWnd.h"
#include "skin/CRBitmap.h"
#include "skin/ProgressBarRule.h"

class CMProgressCtrl : public CMWnd {
public:
    // Format bit that makes the bar vertical.
    static constexpr uint32_t kVertical = 0x2000;

    CMProgressCtrl();
    ~CMProgressCtrl() override;

    // Ignored when lower >= upper; otherwise stores the range, clamps the position into it
    // and asks for a repaint.
    void SetRange(int32_t lower, int32_t upper);
    // Stores the position clamped into the range, then asks for a repaint.
    void SetPos(int32_t pos);
    // Sets or clears kVertical in the format word, then asks for a repaint.
    void SetVertical(bool vertical);

    void GetRange(int32_t& lower, int32_t& upper) const;
    int32_t GetPos() const;

    // The pictures, cut out of the skin by the loader (CRBitmap::CopyFrom). Of the
    // background only its height is used (the source row of vertical bars).
    CRBitmap& BackImage() { return m_back; }
    CRBitmap& BarImage() { return m_bar; }

    void Draw(CRBitmap& dc) override;

private:
    CRBitmap m_back;
    CRBitmap m_bar;
    ProgressBarRule::Range m_range;
};

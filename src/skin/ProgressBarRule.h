// How a progress bar element draws, free of any toolkit: the block of its bar picture that
// goes onto the window. The share (pos - lower) / (upper - lower) of its rectangle, growing
// right from the left edge, or up from the bottom edge when vertical; any progress shows at
// least one pixel. Pure.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace ProgressBarRule {

// Copy width x height pixels of the bar picture from (sourceX, sourceY) to (x, y); a
// non-positive size copies nothing.
struct Blit {
    int32_t x = 0, y = 0, width = 0, height = 0, sourceX = 0, sourceY = 0;
};

// A bar's range and position: lower < upper, pos always within them.
struct Range {
    int32_t lower = 0;
    int32_t upper = 100;
    int32_t pos = 0;

    // Ignored (false) when lower >= upper; otherwise the range, with pos clamped into it.
    bool Set(int32_t newLower, int32_t newUpper);
    // pos clamped into the range.
    void SetPos(int32_t newPos);
};

// lower < upper and pos within them, as a Range keeps them. barWidth and barHeight: the
// bar picture's size; backHeight: the background picture's (the source row of vertical bars).
Blit For(const platform::RECT& rect, bool vertical, int32_t lower, int32_t upper, int32_t pos,
         int32_t barWidth, int32_t barHeight, int32_t backHeight);

}  // namespace ProgressBarRule

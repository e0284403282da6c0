#include "skin/ProgressBarRule.h"

#include <algorithm>

namespace ProgressBarRule {
namespace {

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

bool Range::Set(int32_t newLower, int32_t newUpper) {
    if (newLower >= newUpper) return false;
    lower = newLower;
    upper = newUpper;
    pos = std::clamp(pos, lower, upper);
    return true;
}

void Range::SetPos(int32_t newPos) { pos = std::clamp(newPos, lower, upper); }

Blit For(const platform::RECT& rect, bool vertical, int32_t lower, int32_t upper, int32_t pos,
         int32_t barWidth, int32_t barHeight, int32_t backHeight) {
    // len = side * d / span in double precision, multiplied before dividing so that an exact
    // share stays exact (22 * 15 / 22 is 15, 22 * (15 / 22) is not); any 32-bit bounds, no
    // overflow, truncated toward zero.
    const double d = double(pos) - double(lower);
    const double span = double(upper) - double(lower);
    const int64_t rectWidth = int64_t(rect.right) - rect.left;
    const int64_t rectHeight = int64_t(rect.bottom) - rect.top;
    if (vertical) {
        int64_t len = int64_t(double(rectHeight) * d / span);
        if (pos != 0 && len == 0) len = 1;  // any progress shows at least one pixel
        const int64_t width = rectWidth < 0 ? barWidth : rectWidth;
        const int64_t height = len < 0 ? barHeight : len;
        return Blit{rect.left, Clamp32(int64_t(rect.bottom) - len), Clamp32(width), Clamp32(height),
                    0,         Clamp32(int64_t(backHeight) - len)};
    }
    int64_t len = int64_t(double(rectWidth) * d / span);
    if (pos != 0 && len == 0) len = 1;
    const int64_t width = len < 0 ? barWidth : len;
    const int64_t height = rectHeight < 0 ? barHeight : rectHeight;
    return Blit{rect.left, rect.top, Clamp32(width), Clamp32(height), 0, 0};
}

}  // namespace ProgressBarRule

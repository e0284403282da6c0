// The window's shape as the skin's colour key cuts it, free of any toolkit: the rectangles
// that cover every pixel whose colour is not the key, in the banded order both Qt's regions
// and Win32's (ExtCreateRegion) keep internally: y major, x minor, bands of equal height,
// touching runs never split; rows with the same runs as the row above extend that band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Types.h"

namespace RegionRuns {

// pixels: height rows of width 0x??RRGGBB values, stride pixels apart (top-down). key: the
// transparent colour as 0x00RRGGBB; a key with bits above 24 matches no pixel. Pure.
std::vector<platform::RECT> Build(const uint32_t* pixels, int64_t stride, int32_t width, int32_t height,
                        uint32_t key);

}  // namespace RegionRuns

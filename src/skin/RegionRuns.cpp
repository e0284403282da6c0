/*
 * Scans the image row by row into runs of pixels that are not the key, appends each row's runs to
 * the result, and folds them into the band above when their left and right edges agree.
 */
#include "skin/RegionRuns.h"

namespace RegionRuns {

std::vector<platform::RECT> Build(const uint32_t* pixels, int64_t stride, int32_t width, int32_t height,
                        uint32_t key) {
    std::vector<platform::RECT> rects;
    if (!pixels || width <= 0 || height <= 0) return rects;
    const bool anyTransparent = (key >> 24) == 0;
    const auto clear = [&](uint32_t pixel) {
        return anyTransparent && (pixel & 0xFFFFFFu) == key;
    };
    size_t bandStart = 0, bandCount = 0;
    int32_t bandBottom = -1;
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* line = pixels + y * stride;
        const size_t rowStart = rects.size();
        int32_t x = 0;
        while (x < width) {
            if (clear(line[x])) {
                ++x;
                continue;
            }
            int32_t end = x + 1;
            while (end < width && !clear(line[end])) ++end;
            rects.push_back(platform::RECT{x, y, end, y + 1});
            x = end + 1;
        }
        const size_t rowCount = rects.size() - rowStart;
        if (rowCount == 0) continue;
        // bandBottom equals y only if the row directly above belongs to the band; an empty row
        // leaves bandBottom behind, so equal runs on both sides of a gap stay separate. A run from
        // 2 to 5 in rows 0 and 1 ends as one rectangle with top 0 and bottom 2.
        bool same = bandBottom == y && bandCount == rowCount;
        for (size_t i = 0; same && i < rowCount; ++i) {
            const platform::RECT& a = rects[bandStart + i];
            const platform::RECT& b = rects[rowStart + i];
            same = a.left == b.left && a.right == b.right;
        }
        if (same) {
            for (size_t i = 0; i < rowCount; ++i) rects[bandStart + i].bottom = y + 1;
            rects.resize(rowStart);
        } else {
            bandStart = rowStart;
            bandCount = rowCount;
        }
        bandBottom = y + 1;
    }
    return rects;
}

}  // namespace RegionRuns

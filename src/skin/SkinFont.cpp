#include "skin/SkinFont.h"

#include <QFontMetrics>
#include <algorithm>
#include <cstdint>

namespace {

// The largest pixel size whose cell (ascent + descent) is no taller than cell.
int PixelSizeForCell(QFont font, int cell) {
    font.setPixelSize(cell);
    const int measured = QFontMetrics(font).height();
    if (measured <= 0) return cell;
    int size = std::max(1, int(int64_t(cell) * cell / measured));
    // The cell grows almost linearly with the size; settle the rounding in a few steps.
    for (int step = 0; step < 8; ++step) {
        font.setPixelSize(size);
        const int h = QFontMetrics(font).height();
        if (h > cell && size > 1) {
            --size;
            continue;
        }
        font.setPixelSize(size + 1);
        if (h <= cell && QFontMetrics(font).height() <= cell) {
            ++size;
            continue;
        }
        break;
    }
    return size;
}

}  // namespace

std::optional<QFont> CreateSkinFont(const std::string& face, int height, int weight, int italic,
                                    int underline, int strikeout) {
    if (face.empty()) return std::nullopt;
    QFont font(QString::fromStdString(face));
    // Sizes past any screen are capped: the rasteriser is not meant for them.
    constexpr int kMaxPixels = 2048;
    if (height < 0)
        font.setPixelSize(height < -kMaxPixels ? kMaxPixels : -height);
    else if (height > 0)
        font.setPixelSize(PixelSizeForCell(font, std::min(height, kMaxPixels)));
    if (weight > 0) font.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    font.setItalic((italic & 0xFF) != 0);
    font.setUnderline((underline & 0xFF) != 0);
    font.setStrikeOut((strikeout & 0xFF) != 0);
    return font;
}

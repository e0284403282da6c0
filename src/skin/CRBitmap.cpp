/*
 * Keeps one 32-bit QImage together with a current font and text colour, and loads, cuts, fills,
 * copies and draws text on it. Loading and creating start with Free, so a failure leaves an empty
 * image and even a success resets font and colour. Both CopyFrom forms build on CreateCompatible
 * and then BitBlt, which does the clipping. Pixels are stored as 0xFFRRGGBB while callers pass
 * colours with red in the low byte, so pixel access converts between the two.
 */
#include "skin/CRBitmap.h"

#include "skin/BmpFile.h"
#include "skin/RegionRuns.h"

#include <QPainter>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// COLORREF (0x00BBGGRR) to the 0xRRGGBB part of a QRgb, and back.
uint32_t ToRgb(platform::COLORREF c) {
    return (uint32_t(platform::GetRValue(c)) << 16) | (uint32_t(platform::GetGValue(c)) << 8) |
           platform::GetBValue(c);
}
platform::COLORREF ToColorref(QRgb p) {
    return platform::RGB(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
}

// A rectangle for filling and text layout. Coordinates from the configuration are capped far
// outside any window so that no width overflows and the rasteriser's fixed-point range is never
// left.
QRect CappedRect(const platform::RECT& r) {
    static constexpr int32_t kLimit = 1 << 20;
    auto cap = [](int32_t v) { return std::clamp(v, -kLimit, kLimit); };
    // A QRect made from two points counts the bottom-right point as inside, while a RECT's right
    // and bottom lie just outside, hence the -1: left 0 and right 10 give the points 0 and 9, a
    // width of 10.
    return QRect(QPoint(cap(r.left), cap(r.top)), QPoint(cap(r.right) - 1, cap(r.bottom) - 1));
}

}  // namespace

CRBitmap::CRBitmap() = default;

CRBitmap::~CRBitmap() { Free(); }

void CRBitmap::Free() {
    m_image = QImage();
    m_font = QFont();
    m_textColor = 0;
}

bool CRBitmap::LoadFromFile(const std::string& path, const CRBitmap* /*reference*/) {
    Free();
    m_image = BmpFile::Read(path);
    return IsLoaded();
}

bool CRBitmap::CreateCompatible(int32_t width, int32_t height, const CRBitmap* /*reference*/) {
    Free();
    if (width <= 0 || height <= 0 || width > BmpFile::kMaxSide || height > BmpFile::kMaxSide ||
        int64_t(width) * height > BmpFile::kMaxPixels)
        return false;
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return false;
    // A new QImage holds uninitialised memory; CopyFrom relies on this black for the parts its
    // source does not cover.
    image.fill(0xFF000000u);
    m_image = std::move(image);
    return true;
}

bool CRBitmap::CopyFrom(const CRBitmap& source, int32_t x, int32_t y, int32_t width,
                        int32_t height) {
    const QImage pixels = source.m_image;  // shared copy: source may be this image
    // This frees m_image, and with it the pixels of source when both are the same object; the copy
    // in pixels keeps them for BitBlt.
    if (!CreateCompatible(width, height, &source)) return false;
    if (!pixels.isNull()) {
        CRBitmap from;
        from.m_image = pixels;
        BitBlt(0, 0, width, height, from, x, y);
    }
    return true;
}

bool CRBitmap::CopyFrom(const CRBitmap& source, const platform::RECT& rect) {
    const int64_t width = int64_t(rect.right) - rect.left;
    const int64_t height = int64_t(rect.bottom) - rect.top;
    // Sides that do not fit 32 bits are refused before narrowing. With left INT32_MAX and right
    // INT32_MIN the width is -4294967295, which would narrow to 1 and pass for a valid size.
    // Negative sides that do fit go on and are refused by CreateCompatible.
    if (width > INT32_MAX || height > INT32_MAX || width < INT32_MIN || height < INT32_MIN) {
        Free();
        return false;
    }
    return CopyFrom(source, rect.left, rect.top, int32_t(width), int32_t(height));
}

bool CRBitmap::CreateFromImage(const QImage& image) {
    Free();
    if (image.isNull()) return false;
    m_image = image.convertToFormat(QImage::Format_RGB32);
    return IsLoaded();
}

bool CRBitmap::CreateRegionByRuns(QRegion& region, platform::COLORREF transparent) const {
    region = QRegion();
    const int32_t width = Width(), height = Height();
    if (width <= 0 || height <= 0) return false;
    for (int32_t y = 0; y < height; ++y) {
        int32_t x = 0;
        while (x < width) {
            if (GetPixel(x, y) == transparent) {
                ++x;
                continue;
            }
            int32_t end = x;
            while (end < width && GetPixel(end, y) != transparent) ++end;
            region += QRect(x, y, end - x, 1);
            x = end + 1;
        }
    }
    return true;
}

bool CRBitmap::CreateRegion(QRegion& region, platform::COLORREF transparent) const {
    region = QRegion();
    const int32_t width = Width(), height = Height();
    if (width <= 0 || height <= 0) return false;
    // A colour with bits above 24 matches no pixel.
    const uint32_t key = (transparent >> 24) == 0 ? ToRgb(transparent) : 0xFF000000u;
    const std::vector<platform::RECT> runs =
        RegionRuns::Build(reinterpret_cast<const uint32_t*>(m_image.constBits()),
                          m_image.bytesPerLine() / 4, width, height, key);
    std::vector<QRect> rects;
    rects.reserve(runs.size());
    for (const platform::RECT& r : runs)
        rects.emplace_back(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    // setRects needs rectangles that do not overlap and come sorted in bands, the order Build
    // produces. An image made up of the key colour alone skips the call and yields an empty region
    // with a true result.
    if (!rects.empty()) region.setRects(rects.data(), int(rects.size()));
    return true;
}

void CRBitmap::SelectFont(const QFont* font) {
    if (font) m_font = *font;
}

platform::COLORREF CRBitmap::GetPixel(int32_t x, int32_t y) const {
    // A real pixel comes back with a zero top byte, white being 0x00FFFFFF, so CLR_INVALID cannot
    // be mistaken for one.
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return CLR_INVALID;
    return ToColorref(reinterpret_cast<const uint32_t*>(m_image.constScanLine(y))[x]);
}

void CRBitmap::SetPixel(int32_t x, int32_t y, platform::COLORREF color) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
    // scanLine detaches m_image first if its pixels are shared, so QImage copies taken through
    // Image() keep their old content.
    reinterpret_cast<uint32_t*>(m_image.scanLine(y))[x] = 0xFF000000u | ToRgb(color);
}

void CRBitmap::FillSolidRect(const platform::RECT& rect, platform::COLORREF color) {
    const QRect area = CappedRect(rect) & m_image.rect();
    const uint32_t value = 0xFF000000u | ToRgb(color);
    for (int y = area.top(); y <= area.bottom() && !area.isEmpty(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(m_image.scanLine(y));
        std::fill(line + area.left(), line + area.left() + area.width(), value);
    }
}

void CRBitmap::BitBlt(int32_t x, int32_t y, int32_t width, int32_t height, const CRBitmap& source,
                      int32_t sx, int32_t sy) {
    if (width <= 0 || height <= 0 || !IsLoaded() || !source.IsLoaded()) return;
    const QImage from = source.m_image;  // shared copy, detached from this image on write
    // Offsets into the width x height block that both images cover, in 64 bits so that no
    // coordinate sum overflows.
    const int64_t x0 = std::max<int64_t>({0, -int64_t(x), -int64_t(sx)});
    const int64_t y0 = std::max<int64_t>({0, -int64_t(y), -int64_t(sy)});
    const int64_t x1 = std::min<int64_t>({width, int64_t(Width()) - x, int64_t(from.width()) - sx});
    const int64_t y1 =
        std::min<int64_t>({height, int64_t(Height()) - y, int64_t(from.height()) - sy});
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t row = y0; row < y1; ++row) {
        const auto* src = reinterpret_cast<const uint32_t*>(from.constScanLine(int(sy + row)));
        auto* dst = reinterpret_cast<uint32_t*>(m_image.scanLine(int(y + row)));
        std::memcpy(dst + x + x0, src + sx + x0, size_t(x1 - x0) * 4);
    }
}

QString CRBitmap::PathEllipsis(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const qsizetype cut = text.lastIndexOf(QLatin1Char('\\'));
    // For C:\skins\blue\a.bmp the tail is \a.bmp and the head C:\skins\blue. Text without a
    // backslash is all tail, so the result is the ellipsis followed by the full text.
    const QString tail = cut >= 0 ? text.mid(cut) : text;
    const QString head = cut >= 0 ? text.left(cut) : QString();
    const QString ellipsis = QStringLiteral("...");
    auto candidate = [&](qsizetype keep) {
        // Never split a surrogate pair.
        if (keep > 0 && head.at(keep - 1).isHighSurrogate()) --keep;
        return head.left(keep) + ellipsis + tail;
    };
    // The widest prefix of the head that still fits; without one the file name stays whole
    // after the ellipsis and the rectangle clips it.
    qsizetype lo = 0, hi = head.size();
    while (lo < hi) {
        // Rounding up lets lo = mid advance even when hi is lo + 1; rounding down would loop
        // forever there.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (metrics.horizontalAdvance(candidate(mid)) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return candidate(lo);
}

int CRBitmap::DrawText(const std::string& text, const platform::RECT& rect, uint32_t format) {
    if (!IsLoaded() || text.empty()) return 0;
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // The pairs go first: turning single carriage returns into line feeds beforehand would make
    // two breaks out of each CR LF.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QRect box = CappedRect(rect);
    if (box.isEmpty()) return 0;

    QPainter painter(&m_image);
    painter.setFont(m_font);
    painter.setPen(QColor(platform::GetRValue(m_textColor), platform::GetGValue(m_textColor),
                          platform::GetBValue(m_textColor)));
    painter.setClipRect(box);
    // The metrics must be those of the selected font, so this follows setFont. The whole string is
    // shortened at once, not line by line.
    if (format & DT_PATH_ELLIPSIS) s = PathEllipsis(s, painter.fontMetrics(), box.width());
    int flags = Qt::AlignTop;
    if (format & DT_CENTER)
        flags |= Qt::AlignHCenter;
    else if (format & DT_RIGHT)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    QRect drawn;
    painter.drawText(box, flags, s, &drawn);
    return drawn.height();
}

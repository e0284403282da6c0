// Off-screen image: the skin file, the pictures cut out of it, and the window's drawing
// buffer. It also plays the part of a device context: it remembers the font selected last
// and the text colour, so an element without a font of its own draws in the font of the
// element drawn before it, in this paint or an earlier one.
//
// Thread: window's thread only (creation, drawing, freeing). Owns its pixels; not copyable.
// Errors: every operation reports failure by its result and leaves the image empty.
#pragma once

#include "platform/Types.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRegion>
#include <cstdint>
#include <string>

// Text drawing flags understood by CRBitmap::DrawText; every other bit is ignored.
constexpr uint32_t DT_LEFT = 0x0;              // left and top aligned (the default)
constexpr uint32_t DT_CENTER = 0x1;            // each line centred horizontally
constexpr uint32_t DT_RIGHT = 0x2;             // each line aligned to the right edge
constexpr uint32_t DT_PATH_ELLIPSIS = 0x4000;  // shorten in the middle, keep the file name

// GetPixel's answer outside the image.
constexpr platform::COLORREF CLR_INVALID = 0xFFFFFFFF;

class CRBitmap {
public:
    CRBitmap();
    ~CRBitmap();
    CRBitmap(const CRBitmap&) = delete;
    CRBitmap& operator=(const CRBitmap&) = delete;

    // Releases the pixels and resets the drawing state (font, text colour). Idempotent.
    void Free();

    // Loads a Windows bitmap file (see BmpFile). The reference only names a colour format;
    // every image here is 32-bit RGB, so it is accepted and ignored. False: image empty.
    bool LoadFromFile(const std::string& path, const CRBitmap* reference = nullptr);

    // A black image of width x height. False (image empty) for a size of 0, a negative size
    // or one past BmpFile's limits.
    bool CreateCompatible(int32_t width, int32_t height, const CRBitmap* reference = nullptr);

    // A width x height image holding source's pixels from (x, y); where the rectangle lies
    // outside the source (or the source is empty) the new image stays black.
    bool CopyFrom(const CRBitmap& source, int32_t x, int32_t y, int32_t width, int32_t height);
    bool CopyFrom(const CRBitmap& source, const platform::RECT& rect);

    // Takes a copy of image converted to 32-bit RGB (alpha dropped). False for a null image.
    bool CreateFromImage(const QImage& image);

    // Sets region to the set of pixels whose colour differs from transparent (exact 24-bit
    // comparison, red in the low byte). False with an empty region when the image is empty.
    bool CreateRegion(QRegion& region, platform::COLORREF transparent) const;
    // The same set, built one pixel query and one union per run: the reference definition,
    // slow on large images; kept for verification and measurement.
    bool CreateRegionByRuns(QRegion& region, platform::COLORREF transparent) const;

    bool IsLoaded() const { return m_image.width() > 0 && m_image.height() > 0; }
    int32_t Width() const { return m_image.width(); }
    int32_t Height() const { return m_image.height(); }
    // The pixels, QImage::Format_RGB32 (null while empty); for painting onto a widget.
    const QImage& Image() const { return m_image; }

    // Drawing state. A null font changes nothing: the font selected before stays in effect.
    void SelectFont(const QFont* font);
    const QFont& SelectedFont() const { return m_font; }
    void SetTextColor(platform::COLORREF color) { m_textColor = color; }
    platform::COLORREF GetTextColor() const { return m_textColor; }

    platform::COLORREF GetPixel(int32_t x, int32_t y) const;  // CLR_INVALID outside the image
    void SetPixel(int32_t x, int32_t y, platform::COLORREF color);
    void FillSolidRect(const platform::RECT& rect, platform::COLORREF color);

    // Plain copy of width x height pixels from source (sx, sy) to (x, y); parts outside
    // either image are skipped. Source may be this image.
    void BitBlt(int32_t x, int32_t y, int32_t width, int32_t height, const CRBitmap& source,
                int32_t sx, int32_t sy);

    // Draws UTF-8 text into rect with the selected font and text colour, background left
    // untouched, clipped to rect. Lines break only at line breaks, never wrap. Returns the
    // height of the drawn text (0 when nothing was drawn).
    int DrawText(const std::string& text, const platform::RECT& rect, uint32_t format);

    // The text DrawText would draw on one line of the given width with these metrics when
    // DT_PATH_ELLIPSIS is set: unchanged when it fits, else the part before the last
    // backslash shortened from its end and followed by "...", the rest kept whole.
    static QString PathEllipsis(const QString& text, const QFontMetrics& metrics, int width);

private:
    QImage m_image;
    QFont m_font;
    platform::COLORREF m_textColor = 0;
};

// Off-screen image of the Windows toolkit: a 32-bit top-down DIB section selected into a
// memory DC of its own, for the skin file, the pictures cut out of it and the window's drawing
// buffer. GDI draws into it (BitBlt, DrawTextW) and the shared rules read its pixels directly
// (BmpDecoder writes them, RegionRuns reads them). Like a device context it keeps the font
// selected last and the text colour, so an element without a font of its own draws in the
// font of the element drawn before it.
//
// Thread: window's thread only. Owns its DC and bitmap, never the selected font; not
// copyable. Errors: every operation reports failure by its result and leaves the image empty.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

// After the portable headers: its macros would rewrite their declarations.
#include <windows.h>

class CWinBitmap {
public:
    // GetPixel's answer outside the image.
    static constexpr platform::COLORREF kInvalid = 0xFFFFFFFF;

    CWinBitmap();
    ~CWinBitmap();
    CWinBitmap(const CWinBitmap&) = delete;
    CWinBitmap& operator=(const CWinBitmap&) = delete;

    // Releases the pixels and the DC and resets the drawing state. Idempotent.
    void Free();

    // Reads and decodes a bitmap file (UTF-8 path; BmpDecoder's formats and limits; files
    // past the limits are not read whole). False: image empty.
    bool LoadFromFile(const std::string& path);
    bool Decode(const uint8_t* data, int64_t size);

    // A black image of width x height; false (empty) for a size of 0, negative or past
    // BmpDecoder's limits, or when GDI has no memory for it.
    bool CreateCompatible(int32_t width, int32_t height);
    // A copy of source's pixels in rect; where rect lies outside source the copy is black.
    bool CopyFrom(const CWinBitmap& source, const platform::RECT& rect);

    bool IsLoaded() const { return m_bits != nullptr; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    // The memory DC (null while empty): the source for painting onto a window.
    HDC Dc() const { return m_dc; }

    platform::COLORREF GetPixel(int32_t x, int32_t y) const;  // kInvalid outside the image
    void SetPixel(int32_t x, int32_t y, platform::COLORREF color);
    void FillSolidRect(const platform::RECT& rect, platform::COLORREF color);
    // Plain copy of width x height pixels from source (sx, sy) to (x, y), clipped to both.
    void BitBlt(int32_t x, int32_t y, int32_t width, int32_t height, const CWinBitmap& source,
                int32_t sx, int32_t sy);

    // Drawing state. A null font changes nothing: the font selected before stays in effect.
    void SelectFont(HFONT font);
    HFONT SelectedFont() const { return m_font; }
    void SetTextColor(platform::COLORREF color) { m_textColor = color; }

    // Draws UTF-8 text into rect with the selected font and text colour, background left
    // untouched, clipped to rect; lines break only at line breaks. format: DT_LEFT, DT_CENTER,
    // DT_RIGHT and DT_PATH_ELLIPSIS as the skin gives them (Win32's own values; other bits are
    // ignored). Returns the height of the drawn text (0 when nothing was drawn).
    int DrawString(const std::string& text, const platform::RECT& rect, uint32_t format);

    // The pixels whose colour differs from transparent (exact 24-bit comparison; a colour with
    // bits above 24 matches none) as a region the caller owns, or null while empty.
    HRGN CreateRegion(platform::COLORREF transparent) const;

private:
    bool Allocate(int32_t width, int32_t height);
    void Flush() const;  // GDI's queued drawing done before the pixels are read or written

    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
    uint32_t* m_bits = nullptr;  // 0x00RRGGBB, rows top-down, m_width apart
    int32_t m_width = 0;
    int32_t m_height = 0;
    HFONT m_font = nullptr;
    platform::COLORREF m_textColor = 0;
};

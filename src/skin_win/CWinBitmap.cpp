/*
 * Holds a 32-bit DIB section selected into its own memory DC, so GDI can draw on the same pixels
 * that the code reads and writes through m_bits. Allocate is the one place that creates them:
 * Decode and CreateCompatible call it, LoadFromFile ends in Decode, and CopyFrom uses
 * CreateCompatible and then BitBlt. GDI may queue its drawing, so methods that touch the pixels of
 * an existing image call Flush first. A failed load or creation ends in Free, except that copying
 * an image onto itself is refused and leaves it as it was.
 */
#include "skin_win/CWinBitmap.h"

#include "skin/BmpDecoder.h"
#include "skin/RegionRuns.h"
#include "platform/WinText_win.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// COLORREF (0x00BBGGRR) to a DIB pixel (0x00RRGGBB) and back: the same swap both ways.
uint32_t Swap(uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Coordinates from the configuration are capped far outside any window, inside GDI's range.
RECT CappedRect(const platform::RECT& r) {
    static constexpr int32_t kLimit = 1 << 20;
    auto cap = [](int32_t v) { return std::clamp(v, -kLimit, kLimit); };
    return RECT{cap(r.left), cap(r.top), cap(r.right), cap(r.bottom)};
}

}  // namespace

CWinBitmap::CWinBitmap() = default;

CWinBitmap::~CWinBitmap() { Free(); }

void CWinBitmap::Free() {
    // A bitmap must not be deleted while it is selected into a DC, so the old one goes back first
    // and m_bitmap is deleted after the DC.
    if (m_dc) {
        SelectObject(m_dc, m_oldBitmap);
        DeleteDC(m_dc);
    }
    if (m_bitmap) DeleteObject(m_bitmap);
    m_dc = nullptr;
    m_bitmap = nullptr;
    m_oldBitmap = nullptr;
    m_bits = nullptr;
    m_width = m_height = 0;
    // The font handle is only forgotten, not deleted: SelectFont stores the caller's handle
    // without taking ownership.
    m_font = nullptr;
    m_textColor = 0;
}

bool CWinBitmap::Allocate(int32_t width, int32_t height) {
    Free();
    if (width <= 0 || height <= 0 || width > BmpDecoder::kMaxSide ||
        height > BmpDecoder::kMaxSide || int64_t(width) * height > BmpDecoder::kMaxPixels)
        return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // With the first row first in memory and 4 bytes per pixel there is no row padding, so pixel
    // (x, y) is m_bits[y * m_width + x] throughout this class.
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_dc = CreateCompatibleDC(nullptr);
    if (m_dc) m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!m_dc || !m_bitmap || !bits) {
        Free();
        return false;
    }
    m_oldBitmap = SelectObject(m_dc, m_bitmap);
    // Keeps DrawTextW from painting a background box behind the letters.
    SetBkMode(m_dc, TRANSPARENT);
    m_bits = static_cast<uint32_t*>(bits);
    m_width = width;
    m_height = height;
    return true;
}

void CWinBitmap::Flush() const {
    if (m_dc) GdiFlush();
}

bool CWinBitmap::Decode(const uint8_t* data, int64_t size) {
    Free();
    const bool decoded = BmpDecoder::Decode(data, size, [this](int32_t width, int32_t height) {
        if (!Allocate(width, height)) return BmpDecoder::Target{};
        return BmpDecoder::Target{m_bits, width};
    });
    // Allocate may already have succeeded when decoding fails, and a half-filled image must not
    // count as loaded.
    if (!decoded) Free();
    return decoded;
}

bool CWinBitmap::LoadFromFile(const std::string& path) {
    Free();
    const HANDLE file = CreateFileW(platform::win::Widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Pixel data of the largest accepted image plus headers and a full palette; a longer file
    // can only carry trailing bytes that the decoder never looks at.
    constexpr int64_t kMaxRead =
        BmpDecoder::kMaxPixels * 4 + int64_t(BmpDecoder::kMaxSide) * 4 + 65536;
    LARGE_INTEGER size{};
    std::vector<uint8_t> data;
    if (GetFileSizeEx(file, &size)) data.resize(size_t(std::min<int64_t>(size.QuadPart, kMaxRead)));
    size_t got = 0;
    while (got < data.size()) {
        DWORD n = 0;
        // Each read asks for at most 16 MiB (1 << 24), and since ReadFile may deliver less than
        // asked, got decides where the next one starts. Decode later receives got, not the
        // vector's size, so a read cut short adds no zero bytes.
        const DWORD want = DWORD(std::min<size_t>(data.size() - got, 1 << 24));
        if (!ReadFile(file, data.data() + got, want, &n, nullptr) || n == 0) break;
        got += n;
    }
    CloseHandle(file);
    return Decode(data.data(), int64_t(got));
}

bool CWinBitmap::CreateCompatible(int32_t width, int32_t height) {
    if (!Allocate(width, height)) return false;
    std::fill_n(m_bits, size_t(width) * size_t(height), 0u);
    return true;
}

bool CWinBitmap::CopyFrom(const CWinBitmap& source, const platform::RECT& rect) {
    const int64_t width = int64_t(rect.right) - rect.left;
    const int64_t height = int64_t(rect.bottom) - rect.top;
    // CreateCompatible would free this image's pixels before BitBlt could read them, so a copy
    // from itself is refused and the image kept; the other refusals empty it.
    if (&source == this || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        if (&source != this) Free();
        return false;
    }
    if (!CreateCompatible(int32_t(width), int32_t(height))) return false;
    BitBlt(0, 0, int32_t(width), int32_t(height), source, rect.left, rect.top);
    return true;
}

platform::COLORREF CWinBitmap::GetPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return kInvalid;
    Flush();
    // The top byte of a BI_RGB pixel carries no colour and may hold anything after GDI drawing, so
    // it is masked off.
    return Swap(m_bits[size_t(y) * size_t(m_width) + size_t(x)] & 0xFFFFFFu);
}

void CWinBitmap::SetPixel(int32_t x, int32_t y, platform::COLORREF color) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    Flush();
    m_bits[size_t(y) * size_t(m_width) + size_t(x)] = Swap(color & 0xFFFFFFu);
}

void CWinBitmap::FillSolidRect(const platform::RECT& rect, platform::COLORREF color) {
    if (!IsLoaded()) return;
    const RECT r = CappedRect(rect);
    const int32_t left = std::max<int32_t>(r.left, 0), top = std::max<int32_t>(r.top, 0);
    const int32_t right = std::min<int32_t>(r.right, m_width);
    const int32_t bottom = std::min<int32_t>(r.bottom, m_height);
    if (left >= right || top >= bottom) return;
    Flush();
    for (int32_t y = top; y < bottom; ++y)
        std::fill(m_bits + size_t(y) * size_t(m_width) + left,
                  m_bits + size_t(y) * size_t(m_width) + right, Swap(color & 0xFFFFFFu));
}

void CWinBitmap::BitBlt(int32_t x, int32_t y, int32_t width, int32_t height,
                        const CWinBitmap& source, int32_t sx, int32_t sy) {
    if (width <= 0 || height <= 0 || !IsLoaded() || !source.IsLoaded()) return;
    // The block both images cover, in 64 bits so that no coordinate sum overflows.
    const int64_t x0 = std::max<int64_t>({0, -int64_t(x), -int64_t(sx)});
    const int64_t y0 = std::max<int64_t>({0, -int64_t(y), -int64_t(sy)});
    const int64_t x1 =
        std::min<int64_t>({width, int64_t(m_width) - x, int64_t(source.m_width) - sx});
    const int64_t y1 =
        std::min<int64_t>({height, int64_t(m_height) - y, int64_t(source.m_height) - sy});
    if (x0 >= x1 || y0 >= y1) return;
    Flush();
    source.Flush();
    // memmove: source may be this image.
    for (int64_t row = y0; row < y1; ++row)
        std::memmove(m_bits + (y + row) * m_width + x + x0,
                     source.m_bits + (sy + row) * source.m_width + sx + x0, size_t(x1 - x0) * 4);
}

void CWinBitmap::SelectFont(HFONT font) {
    if (font) m_font = font;
}

int CWinBitmap::DrawString(const std::string& text, const platform::RECT& rect, uint32_t format) {
    if (!IsLoaded() || text.empty()) return 0;
    RECT box = CappedRect(rect);
    if (box.left >= box.right || box.top >= box.bottom) return 0;
    const std::wstring wide = platform::win::Widen(text);
    // The previous font goes back after drawing, so the caller's font does not stay selected in
    // m_dc. Without a selected font the DC's own is used.
    HGDIOBJ old = m_font ? SelectObject(m_dc, m_font) : nullptr;
    ::SetTextColor(m_dc, m_textColor & 0xFFFFFFu);
    // Only the three listed bits pass; others are dropped, such as DT_CALCRECT, which would
    // measure instead of draw. DT_NOPREFIX keeps an ampersand in the text from turning into an
    // underline.
    const UINT flags = (format & (DT_CENTER | DT_RIGHT | DT_PATH_ELLIPSIS)) | DT_TOP | DT_NOPREFIX;
    // DrawTextW clips to the rectangle (no DT_NOCLIP) and answers the text's height.
    const int drawn = DrawTextW(m_dc, wide.c_str(), int(wide.size()), &box, flags);
    if (old) SelectObject(m_dc, old);
    GdiFlush();
    return std::max(drawn, 0);
}

HRGN CWinBitmap::CreateRegion(platform::COLORREF transparent) const {
    if (!IsLoaded()) return nullptr;
    Flush();
    const uint32_t key = (transparent >> 24) == 0 ? Swap(transparent) : 0xFF000000u;
    const std::vector<platform::RECT> runs =
        RegionRuns::Build(m_bits, m_width, m_width, m_height, key);
    // ExtCreateRegion expects one block with the header first and the rectangles right behind it:
    // three runs take 32 + 3 * 16 = 80 bytes.
    std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
    auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
    header->dwSize = sizeof(RGNDATAHEADER);
    header->iType = RDH_RECTANGLES;
    header->nCount = DWORD(runs.size());
    header->nRgnSize = DWORD(runs.size() * sizeof(RECT));
    header->rcBound = RECT{0, 0, m_width, m_height};
    auto* rects = reinterpret_cast<RECT*>(data.data() + sizeof(RGNDATAHEADER));
    for (size_t i = 0; i < runs.size(); ++i)
        rects[i] = RECT{runs[i].left, runs[i].top, runs[i].right, runs[i].bottom};
    // The caller owns the returned region and has to delete it or hand it on; no reference is kept
    // here.
    return ExtCreateRegion(nullptr, DWORD(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
}

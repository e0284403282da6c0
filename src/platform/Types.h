// Plain value types shared by every subsystem: rectangles, colours and file times as the
// stored formats and the skin coordinates use them. Header only, no platform calls.
#pragma once

#include <cstdint>

namespace platform {

// Left, top, right, bottom; the right and bottom edges lie outside.
struct RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const RECT&) const = default;
};

// 24-bit RGB, red in the low byte.
using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) { return uint8_t(c); }
constexpr uint8_t GetGValue(COLORREF c) { return uint8_t(c >> 8); }
constexpr uint8_t GetBValue(COLORREF c) { return uint8_t(c >> 16); }

// 100 ns intervals since 1601-01-01 UTC, stored as two little-endian 32-bit halves.
struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;

    uint64_t Value() const { return (uint64_t(dwHighDateTime) << 32) | dwLowDateTime; }
    static FILETIME From(uint64_t v) { return FILETIME{uint32_t(v), uint32_t(v >> 32)}; }
    bool operator==(const FILETIME&) const = default;
};
static_assert(sizeof(FILETIME) == 8);

}  // namespace platform

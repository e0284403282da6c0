// Colours for the GDI toolkit's tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace winskintest {

// 0x00BBGGRR, as the skin's colours are given (windows.h's RGB, spelt out).
constexpr platform::COLORREF Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return platform::COLORREF(r) | (platform::COLORREF(g) << 8) | (platform::COLORREF(b) << 16);
}
constexpr platform::COLORREF kKey = Rgb(255, 0, 255);

inline void Put16(std::string& b, uint32_t v) {
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A 24-bit bottom-up BMP file of width x height whose pixel (x, y) is colour(x, y).
template <typename Colour>
std::string Bmp24(int32_t width, int32_t height, Colour colour) {
    const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
    std::string b = "BM";
    Put32(b, 54 + stride * uint32_t(height));
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, 24);
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    for (int32_t y = height - 1; y >= 0; --y) {
        std::string row;
        for (int32_t x = 0; x < width; ++x) {
            const platform::COLORREF c = colour(x, y);
            row += char((c >> 16) & 0xFF);  // blue, green, red
            row += char((c >> 8) & 0xFF);
            row += char(c & 0xFF);
        }
        row.resize(stride, '\0');
        b += row;
    }
    return b;
}

}  // namespace winskintest

// Colours for the GDI toolkit's tests.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace winskintest {

// 0x00BBGGRR, as the skin's colours are given (windows.h's RGB, spelt out).
constexpr platform::COLORREF Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return platform::COLORREF(r) | (platform::COLORREF(g) << 8) | (platform::COLORREF(b) << 16);
}
constexpr platform::COLORREF kKey = Rgb(255, 0, 255);

}  // namespace winskintest

// The decoder of Windows bitmap files (the skin image), free of any toolkit: it writes the
// pixels into memory its caller allocates (a QImage on Linux, a DIB section on Windows), so
// both builds read a skin alike.
#pragma once

#include <cstdint>
#include <functional>

namespace BmpDecoder {

// Largest side and largest pixel count accepted; anything bigger is refused before any
// allocation.
constexpr int32_t kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(8192) * 8192;

// Where a decoded image goes: rows top-down, stride pixels apart (at least the width).
struct Target {
    uint32_t* pixels = nullptr;  // null: no memory, the decoding fails
    int64_t stride = 0;
};
// Called once, with the image's size (within the limits above), before any pixel is written.
using Allocate = std::function<Target(int32_t width, int32_t height)>;

// Decodes a whole BMP file held in memory: uncompressed 1, 4 and 8 bits per pixel with a
// palette, 16 bits (5-5-5, or channel masks of up to eight bits each such as 5-6-5, widened
// as the platform's loader does), 24 bits, and 32 bits (plain or with 8-bit channel masks),
// bottom-up or top-down; and run-length encoded 8 and 4 bits (RLE8, RLE4), bottom-up only,
// where pixels the stream skips are black. Every pixel of the target is written as
// 0xFFRRGGBB with the file's exact 24-bit colour. False when the data is not such a file, is
// truncated, holds a damaged run-length stream (then after allocate: the target's contents
// are undefined) or exceeds the limits. Never reads outside data nor writes outside the
// target. Pure; any thread.
bool Decode(const uint8_t* data, int64_t size, const Allocate& allocate);

}  // namespace BmpDecoder

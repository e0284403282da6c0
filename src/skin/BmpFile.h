// Reader for Windows bitmap files (the skin image).
#pragma once

#include <QImage>
#include <QByteArray>
#include <cstdint>
#include <string>

namespace BmpFile {

// Largest side and largest pixel count accepted; anything bigger is refused before any
// allocation.
constexpr int32_t kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(8192) * 8192;

// Decodes a whole BMP file held in memory: uncompressed 1, 4 and 8 bits per pixel with a
// palette, 16 bits (5-5-5, or channel masks of up to eight bits each such as 5-6-5, widened
// as the platform's loader does), 24 bits, and 32 bits (plain or with 8-bit channel masks),
// bottom-up or top-down; and run-length encoded 8 and 4 bits (RLE8, RLE4), bottom-up only,
// where pixels the stream skips are black. The result is QImage::Format_RGB32 holding the
// file's exact 24-bit colours, or a null image when the data is not such a file, is
// truncated, holds a damaged run-length stream, or exceeds the limits above. Never reads
// outside data nor writes outside the image. Pure; any thread.
QImage Decode(const QByteArray& data);

// Reads and decodes the file at path (UTF-8). A backslash in the path counts as a separator.
// Missing or unreadable files, and files larger than the limits allow, give a null image.
QImage Read(const std::string& path);

}  // namespace BmpFile

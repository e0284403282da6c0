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
// palette, 24 bits, and 32 bits (plain or with 8-bit channel masks); bottom-up or top-down.
// The result is QImage::Format_RGB32 holding the file's exact 24-bit colours, or a null image
// when the data is not such a file, is truncated or exceeds the limits above.
QImage Decode(const QByteArray& data);

// Reads and decodes the file at path (UTF-8). A backslash in the path counts as a separator.
// Missing or unreadable files, and files larger than the limits allow, give a null image.
QImage Read(const std::string& path);

}  // namespace BmpFile

// Reader for Windows bitmap files (the skin image) into Qt's images.
#pragma once

#include "skin/BmpDecoder.h"

#include <QImage>
#include <QByteArray>
#include <cstdint>
#include <string>

namespace BmpFile {

// Largest side and largest pixel count accepted (BmpDecoder's).
constexpr int32_t kMaxSide = BmpDecoder::kMaxSide;
constexpr int64_t kMaxPixels = BmpDecoder::kMaxPixels;

// Decodes a whole BMP file held in memory with BmpDecoder (the formats it reads): the result
// is QImage::Format_RGB32 holding the file's exact 24-bit colours, or a null image when
// BmpDecoder refuses the data. Pure; any thread.
QImage Decode(const QByteArray& data);

// Reads and decodes the file at path (UTF-8). A backslash in the path counts as a separator.
// Missing or unreadable files, and files larger than the limits allow, give a null image.
QImage Read(const std::string& path);

}  // namespace BmpFile

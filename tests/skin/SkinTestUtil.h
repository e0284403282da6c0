// Fixtures for the skin tests: BMP files written byte by byte, temporary folders, pixel
// helpers.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QTemporaryDir>
#include <cstdint>
#include <string>

namespace skintest {

enum class BmpKind {
    Rgb24,         // 40-byte header, bottom-up
    Rgb24TopDown,  // negative height
    Rgb24Core,     // 12-byte core header
    Rgb32,         // BI_RGB, alpha byte set to junk
    Rgb32Fields,   // 40-byte header, BI_BITFIELDS masks after it
    Rgb32V5,       // 124-byte header with masks inside
    Pal8,          // full 256-entry palette
    Pal8Short,     // only the colours used
    Pal4,
    Pal1,
};

// Little-endian 16- and 32-bit values appended to b.
void Put16(QByteArray& b, uint32_t v);
void Put32(QByteArray& b, uint32_t v);

// A BMP file of image in the given layout. Palette kinds take the image's first colours in
// order of appearance (at most 2, 16 or 256 distinct colours expected).
QByteArray MakeBmp(const QImage& image, BmpKind kind);

// A BMP header claiming width x height, 24 bits, followed by only a few pixel bytes.
QByteArray MakeBmpHeaderOnly(int32_t width, int32_t height, uint16_t bits = 24,
                             uint32_t compression = 0);

// Writes data to dir/name and returns the path.
std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const QByteArray& data);

// A width x height image of random colours from a small set (so runs form), fixed seed.
QImage RandomImage(int width, int height, uint32_t seed, int colours);

// Bounding box of pixels differing from the colour in the image (null rect when none).
QRect DiffBox(const QImage& image, QRgb background);

// True when both regions hold the same pixels.
inline bool SameSet(const QRegion& a, const QRegion& b) { return (a ^ b).isEmpty(); }

}  // namespace skintest

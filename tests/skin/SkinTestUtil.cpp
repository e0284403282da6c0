/*
 * Builds the inputs and measurements the skin tests rely on. BMP files are assembled in memory by
 * appending little-endian fields to a QByteArray, with the size and pixel offset written as zero
 * first and patched once the real lengths are known. The bytes can then go to a temporary folder.
 * Seeded random images serve as sources, and a bounding box of changed pixels serves to check
 * drawing results.
 */
#include "SkinTestUtil.h"

#include <QFile>
#include <random>
#include <vector>

namespace skintest {

void Put16(QByteArray& b, uint32_t v) {
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
void Put32(QByteArray& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

namespace {

// Overwrites four bytes in place, low byte first, where Put32 would append. The bytes from at to
// at + 3 must already exist, so it is used only on fields written earlier as placeholders.
void Set32(QByteArray& b, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace

QByteArray MakeBmp(const QImage& source, BmpKind kind) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    int bits = 24;
    switch (kind) {
        case BmpKind::Rgb32:
        case BmpKind::Rgb32Fields:
        case BmpKind::Rgb32V5:
            bits = 32;
            break;
        case BmpKind::Pal8:
        case BmpKind::Pal8Short:
            bits = 8;
            break;
        case BmpKind::Pal4:
            bits = 4;
            break;
        case BmpKind::Pal1:
            bits = 1;
            break;
        default:
            break;
    }
    // Colours are kept without their alpha byte, in scan order from the top left, and the pixel
    // loop below masks the same way so that every lookup finds its entry.
    std::vector<QRgb> palette;
    if (bits <= 8) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb p = image.pixel(x, y) & 0xFFFFFF;
                if (std::find(palette.begin(), palette.end(), p) == palette.end())
                    palette.push_back(p);
            }
        const size_t full = size_t(1) << bits;
        // Filler entries go after the real colours, so the indices found later don't move.
        // Pal8Short skips this and has to announce its entry count in the header instead, since a
        // count of 0 means the full 256.
        if (kind != BmpKind::Pal8Short) palette.resize(full, 0x123456);
    }
    QByteArray b("BM");
    Put32(b, 0);  // size, patched
    Put32(b, 0);
    Put32(b, 0);  // offset, patched
    const bool core = kind == BmpKind::Rgb24Core;
    const bool v5 = kind == BmpKind::Rgb32V5;
    if (core) {
        Put32(b, 12);
        Put16(b, w);
        Put16(b, h);
        Put16(b, 1);
        Put16(b, bits);
    } else {
        Put32(b, v5 ? 124 : 40);
        Put32(b, w);
        // A negative height marks rows stored from the top down: 3 rows become 0xFFFFFFFD.
        Put32(b, kind == BmpKind::Rgb24TopDown ? uint32_t(-h) : uint32_t(h));
        Put16(b, 1);
        Put16(b, bits);
        Put32(b, (kind == BmpKind::Rgb32Fields || v5) ? 3 : 0);
        Put32(b, 0);
        Put32(b, 2835);
        Put32(b, 2835);
        Put32(b, kind == BmpKind::Pal8Short ? uint32_t(palette.size()) : 0);
        Put32(b, 0);
        if (kind == BmpKind::Rgb32Fields || v5) {
            Put32(b, 0x00FF0000);
            Put32(b, 0x0000FF00);
            Put32(b, 0x000000FF);
        }
        if (v5) {
            // The fields so far end at byte 70; zeros fill the rest of the 124-byte header up to
            // byte 138.
            Put32(b, 0xFF000000);  // alpha mask
            while (b.size() < 14 + 124) b.append('\0');
        }
    }
    for (QRgb p : palette) {
        b.append(char(qBlue(p)));
        b.append(char(qGreen(p)));
        b.append(char(qRed(p)));
        if (!core) b.append('\0');
    }
    // Must run after the palette and before the first row, while the length equals the pixel
    // offset: 14 + 40 + 256 * 4 = 1078 for Pal8.
    Set32(b, 10, uint32_t(b.size()));
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, and (120 +
    // 31) / 32 * 4 gives 16.
    const int stride = ((w * bits + 31) / 32) * 4;
    for (int row = 0; row < h; ++row) {
        const int y = kind == BmpKind::Rgb24TopDown ? row : h - 1 - row;
        QByteArray line(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(x, y);
            if (bits == 24) {
                line[x * 3] = char(qBlue(p));
                line[x * 3 + 1] = char(qGreen(p));
                line[x * 3 + 2] = char(qRed(p));
            } else if (bits == 32) {
                line[x * 4] = char(qBlue(p));
                line[x * 4 + 1] = char(qGreen(p));
                line[x * 4 + 2] = char(qRed(p));
                line[x * 4 + 3] = char(0x5A);  // junk in the unused byte
            } else {
                const int index =
                    int(std::find(palette.begin(), palette.end(), p & 0xFFFFFF) - palette.begin());
                if (bits == 8) {
                    line[x] = char(index);
                } else if (bits == 4) {
                    // The left pixel of each pair takes the high half of the byte; ORing keeps the
                    // half already set.
                    line[x / 2] = char(line[x / 2] | (x % 2 ? index : index << 4));
                } else {
                    // The leftmost pixel sits in the highest bit: x = 10 sets bit 5 of byte 1.
                    line[x / 8] = char(line[x / 8] | (index << (7 - x % 8)));
                }
            }
        }
        b.append(line);
    }
    Set32(b, 2, uint32_t(b.size()));
    return b;
}

QByteArray MakeBmpHeaderOnly(int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
    QByteArray b("BM");
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, bits);
    Put32(b, compression);
    // Completes the 40-byte header, so the pixel bytes start at the offset of 54 given above.
    for (int i = 0; i < 5; ++i) Put32(b, 0);
    b.append(QByteArray(64, '\x7f'));
    Set32(b, 2, uint32_t(b.size()));
    return b;
}

std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const QByteArray& data) {
    const QString path = dir.filePath(QString::fromStdString(name));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(data);
    return path.toStdString();
}

// The same seed gives the same image everywhere, as the mt19937 sequence is fixed by the standard.
// colours must be 1 to 6, the size of the table; 1 yields a plain 0xFF00FF image.
QImage RandomImage(int width, int height, uint32_t seed, int colours) {
    std::mt19937 rng(seed);
    static const QRgb kColours[] = {0xFF00FF, 0x000000, 0xFFFFFF, 0x102030, 0xFE00FF, 0x00FF00};
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xFF000000u | kColours[rng() % uint32_t(colours)]);
    return image;
}

// Alpha is ignored on both sides. The box starts null, and uniting a null QRect with a pixel gives
// just that pixel, so the first difference needs no special case.
QRect DiffBox(const QImage& image, QRgb background) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace skintest

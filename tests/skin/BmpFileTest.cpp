// The bitmap decoder on small hand-made files: run-length streams (RLE8, RLE4) and 16-bit
// pixels, and the refusal of damaged streams.
#include "skin/BmpFile.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "SkinTestUtil.h"

namespace {

// Values for the header's compression field; kRgb means uncompressed pixels.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;

using skintest::Put16;
using skintest::Put32;

// Taking ints allows values above 127 without narrowing errors, and appending one by one keeps
// zero bytes, which these streams are full of.
QByteArray Bytes(std::initializer_list<int> bytes) {
    QByteArray b;
    for (int v : bytes) b.append(char(v));
    return b;
}

// A file with a 40-byte header, masks after it when given, the palette (0xRRGGBB) and data.
QByteArray Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
               const std::vector<uint32_t>& palette, const QByteArray& data,
               const std::vector<uint32_t>& masks = {}) {
    QByteArray b("BM");
    // Where the pixel data starts: file header, info header, masks, palette. With four palette
    // entries and no masks this is 14 + 40 + 16 = 70.
    const uint32_t offset = uint32_t(14 + 40 + 4 * masks.size() + 4 * palette.size());
    Put32(b, offset + uint32_t(data.size()));
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, 40);
    Put32(b, uint32_t(width));
    // A negative height, which marks a top-down file, keeps its bit pattern through the cast: -2
    // is stored as 0xFFFFFFFE.
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, bits);
    Put32(b, compression);
    Put32(b, uint32_t(data.size()));
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, uint32_t(palette.size()));
    Put32(b, 0);
    // Masks must come directly after the 40-byte header and before the palette, in the order red,
    // green, blue.
    for (uint32_t m : masks) Put32(b, m);
    for (uint32_t c : palette) Put32(b, c);  // B, G, R, 0
    return b + data;
}

// Palette index 0 is not black, so pixels a stream skips are told from index 0.
const std::vector<uint32_t> kPalette = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};
constexpr char kSkipped = 'k';

// Expected pixels, rows top to bottom: '0'-'3' palette indices, 'k' black.
std::vector<std::string> Pixels(const QImage& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) {
            // Drops the alpha byte, so that only the colour is compared.
            const uint32_t c = image.pixel(x, y) & 0xFFFFFF;
            // A colour that is neither black nor in the palette stays '?', so a wrong decode shows
            // up in the failure message instead of passing for an index.
            char ch = '?';
            if (c == 0) ch = kSkipped;
            for (size_t i = 0; i < kPalette.size(); ++i)
                if (kPalette[i] == c) ch = char('0' + i);
            row += ch;
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(BmpFile, RunLengthStreams) {
    struct Case {
        const char* what;
        uint16_t bits;
        uint32_t compression;
        int32_t width;
        QByteArray stream;
        std::vector<std::string> rows;  // top to bottom
    };
    // Streams run from the bottom row up, so the expected rows read in reverse. In the first, 4,1
    // fills the bottom row with index 1 and 0,0 ends the line; 2,2 and 2,3 give 2233; 0,3
    // announces three literal indices 1,2,3 and a pad byte; 0,1 ends the bitmap. In the delta
    // case, one pixel leaves the position at column 1, and 0,2,2,1 moves it two right and one up,
    // to column 3 of the middle row.
    const Case cases[] = {
        {"encoded and absolute runs, end of line, end of bitmap",
         8,
         kRle8,
         4,
         Bytes({4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1}),
         {"123k", "2233", "1111"}},
        {"index 0 is a colour, skipped pixels are black",
         8,
         kRle8,
         4,
         Bytes({2, 0, 0, 1}),
         {"kkkk", "kkkk", "00kk"}},
        {"delta moves right and up",
         8,
         kRle8,
         4,
         Bytes({1, 1, 0, 2, 2, 1, 1, 3, 0, 1}),
         {"kkkk", "kkk3", "1kkk"}},
        {"delta to the end of a row",
         8,
         kRle8,
         4,
         Bytes({0, 2, 4, 0, 0, 0, 1, 2, 0, 1}),
         {"kkkk", "2kkk", "kkkk"}},
        {"absolute run of odd length is padded",
         8,
         kRle8,
         4,
         Bytes({0, 3, 1, 2, 3, 0, 1, 0, 0, 1}),
         {"kkkk", "kkkk", "1230"}},
        {"no end of bitmap after the last row",
         8,
         kRle8,
         4,
         Bytes({4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0}),
         {"3333", "2222", "1111"}},
        {"RLE4 runs alternate the two nibbles",
         4,
         kRle4,
         4,
         Bytes({3, 0x12, 0, 0, 0, 4, 0x01, 0x23, 0, 0, 0, 3, 0x32, 0x10, 0, 1}),
         {"321k", "0123", "121k"}},
        {"RLE4 run of one takes the high nibble",
         4,
         kRle4,
         4,
         Bytes({1, 0x31, 0, 1}),
         {"kkkk", "kkkk", "3kkk"}},
        {"RLE4 absolute run of five takes three bytes and a pad byte",
         4,
         kRle4,
         5,
         Bytes({0, 5, 0x12, 0x30, 0x10, 0, 0, 1}),
         {"kkkkk", "kkkkk", "12301"}},
    };
    for (const Case& c : cases) {
        // Each stream is decoded as three rows, so rows it never reaches must still be present, in
        // black.
        const QImage image =
            BmpFile::Decode(Bmp(c.width, 3, c.bits, c.compression, kPalette, c.stream));
        // A refused file yields a null image, and the pixel checks below would have nothing to
        // read.
        ASSERT_FALSE(image.isNull()) << c.what;
        EXPECT_EQ(image.size(), QSize(c.width, 3)) << c.what;
        EXPECT_EQ(Pixels(image), c.rows) << c.what;
    }
}

TEST(BmpFile, DamagedRunLengthStreamsAreRefused) {
    struct Case {
        const char* what;
        uint16_t bits;
        uint32_t compression;
        int32_t height;
        QByteArray stream;
    };
    // Several cases sit one step beyond something the decoder accepts. In a row of four, a delta
    // to column 4 is legal but one to column 5 is not. A line end after the last row is accepted,
    // a second one is refused. A missing end of bitmap is tolerated once all rows are done, but
    // not while rows are left.
    const Case cases[] = {
        {"encoded run past the end of the row", 8, kRle8, 3, Bytes({5, 1, 0, 1})},
        {"second run past the end of the row", 8, kRle8, 3, Bytes({3, 1, 2, 1, 0, 1})},
        {"absolute run past the end of the row", 8, kRle8, 3,
         Bytes({0, 5, 1, 1, 1, 1, 1, 0, 0, 1})},
        {"RLE4 run past the end of the row", 4, kRle4, 3, Bytes({5, 0x12, 0, 1})},
        {"rows past the end of the image", 8, kRle8, 2,
         Bytes({4, 1, 0, 0, 4, 1, 0, 0, 1, 1, 0, 1})},
        {"end of line past the end of the image", 8, kRle8, 1, Bytes({0, 0, 0, 0, 0, 1})},
        {"delta past the right edge", 8, kRle8, 3, Bytes({0, 2, 5, 0, 0, 1})},
        {"delta past the top", 8, kRle8, 3, Bytes({0, 2, 0, 4, 0, 1})},
        {"delta to the top row's end, then a pixel", 8, kRle8, 3, Bytes({0, 2, 0, 3, 1, 1, 0, 1})},
        {"cut in a pair", 8, kRle8, 3, Bytes({4})},
        {"cut in an absolute run", 8, kRle8, 3, Bytes({0, 4, 1, 2})},
        {"cut in an RLE4 absolute run", 4, kRle4, 3, Bytes({0, 4, 0x12})},
        {"cut in a delta", 8, kRle8, 3, Bytes({0, 2, 1})},
        {"ends with rows left and no end of bitmap", 8, kRle8, 3, Bytes({4, 1, 0, 0})},
        {"empty stream", 8, kRle8, 3, QByteArray()},
        {"top-down", 8, kRle8, -3, Bytes({4, 1, 0, 1})},
        {"RLE8 of 4 bits", 4, kRle8, 3, Bytes({4, 1, 0, 1})},
        {"RLE4 of 8 bits", 8, kRle4, 3, Bytes({4, 1, 0, 1})},
    };
    for (const Case& c : cases) {
        // The width is fixed at 4, so a run of five is the shortest that overflows a fresh row.
        EXPECT_TRUE(
            BmpFile::Decode(Bmp(4, c.height, c.bits, c.compression, kPalette, c.stream)).isNull())
            << c.what;
    }
    // The same limits as for other files, however short the stream.
    EXPECT_TRUE(BmpFile::Decode(Bmp(20000, 1, 8, kRle8, kPalette, Bytes({0, 1}))).isNull());
    // The line above has a long side but only 20000 pixels; here the total is large, 16384 * 16384
    // = 268435456 pixels, claimed by a two-byte stream.
    EXPECT_TRUE(BmpFile::Decode(Bmp(16384, 16384, 8, kRle8, kPalette, Bytes({0, 1}))).isNull());
}

QByteArray Pixels16(std::initializer_list<uint32_t> pixels, int width) {
    QByteArray b;
    int x = 0;
    for (uint32_t p : pixels) {
        Put16(b, p);
        // Starts a new row after width pixels. An odd width leaves the row two bytes short of a
        // multiple of four: three pixels take 6 bytes and are padded to 8.
        if (++x == width) {
            if (width % 2) Put16(b, 0xFFFF);  // row padding to four bytes
            x = 0;
        }
    }
    return b;
}

TEST(BmpFile, SixteenBitPixels) {
    struct Case {
        const char* what;
        uint32_t compression;
        std::vector<uint32_t> masks;
        std::vector<uint32_t> pixels;    // the file's rows, bottom row first
        std::vector<uint32_t> expected;  // 0xRRGGBB, top row first
    };
    // Channels are widened to the full 8-bit range, not just shifted: in 0x4210 each five-bit
    // channel is 16 and becomes 0x84, not 0x80, while 31 becomes 255. Six-bit green 32 becomes
    // 0x82, and a four-bit 8 becomes 0x88. Bits outside the masks are ignored, so 0x8000 in 5-5-5
    // and 0xF000 in 4-4-4 are black. Expected values start with the fourth pixel, as the file's
    // second row is the upper one.
    const Case cases[] = {
        {"5-5-5",
         kRgb,
         {},
         {0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x4210, 0x8421},
         {0x0000FF, 0x848484, 0x080808, 0xFFFFFF, 0xFF0000, 0x00FF00}},
        {"5-6-5 bit fields",
         kBitfields,
         {0xF800, 0x07E0, 0x001F},
         {0xFFFF, 0x07E0, 0x0020, 0x0000, 0x8410, 0xF81F},
         {0x000000, 0x848284, 0xFF00FF, 0xFFFFFF, 0x00FF00, 0x000400}},
        {"5-5-5 bit fields",
         kBitfields,
         {0x7C00, 0x03E0, 0x001F},
         {0x7C00, 0x0001, 0x8000, 0x03E0, 0x0010, 0x0421},
         {0x00FF00, 0x000084, 0x080808, 0xFF0000, 0x000008, 0x000000}},
        {"4-4-4 bit fields",
         kBitfields,
         {0x0F00, 0x00F0, 0x000F},
         {0x0F00, 0x0080, 0x0001, 0x0FFF, 0xF000, 0x0888},
         {0xFFFFFF, 0x000000, 0x888888, 0xFF0000, 0x008800, 0x000011}},
    };
    for (const Case& c : cases) {
        QByteArray data;
        for (uint32_t p : c.pixels) Put16(data, p);
        // Three pixels a row: each row is padded by two bytes.
        data.insert(6, QByteArray(2, '\x55'));
        // The padding is not zero, so a decoder that took it for a pixel would produce a visible
        // colour and shift the ones after it.
        data.append(QByteArray(2, '\x55'));
        const QImage image = BmpFile::Decode(Bmp(3, 2, 16, c.compression, {}, data, c.masks));
        ASSERT_FALSE(image.isNull()) << c.what;
        std::vector<uint32_t> got;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) got.push_back(image.pixel(x, y) & 0xFFFFFF);
        // Comparing the whole list at once shows all six pixels when one is wrong, which helps to
        // tell a swapped row from a wrong channel.
        EXPECT_EQ(got, c.expected) << c.what;
    }

    // Top-down 16-bit files are read too.
    QByteArray topDown;
    Put16(topDown, 0x7C00);
    Put16(topDown, 0);  // row padding
    Put16(topDown, 0x001F);
    // With height -2 the first stored row is the upper one, so red is expected at y = 0. The last
    // row's padding is absent from the data, and the file must still be read.
    const QImage image = BmpFile::Decode(Bmp(1, -2, 16, kRgb, {}, topDown));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(image.pixel(0, 1) & 0xFFFFFF, 0x0000FFu);

    const QByteArray twoRows = Pixels16({1, 2, 3, 4}, 2);
    // The first mask has its bits in two separate groups, 0 to 3 and 12 to 15, so no single shift
    // can extract the channel.
    const std::vector<uint32_t> kNotContiguous = {0xF00F, 0x0FF0, 0x0000};
    EXPECT_TRUE(BmpFile::Decode(Bmp(2, 2, 16, kBitfields, {}, twoRows, kNotContiguous)).isNull());
    // Two rows of two pixels need 8 bytes. With 6, the second row lacks a real pixel and not just
    // padding, unlike the top-down file above, so it is refused.
    EXPECT_TRUE(BmpFile::Decode(Bmp(2, 2, 16, kRgb, {}, twoRows.left(6))).isNull());  // cut
    EXPECT_TRUE(
        BmpFile::Decode(Bmp(2, 2, 24, kBitfields, {}, twoRows, {0xFF0000, 0xFF00, 0xFF})).isNull());
}

}  // namespace

/*
 * Takes CRBitmap from file to window shape: loading BMP files, creating and cutting images,
 * turning the pixels that differ from a key colour into a region, and copying with clipping. The
 * files are generated into temporary folders, and a load that fails must leave an empty image,
 * which the later steps accept. Shapes are computed by both CreateRegion and CreateRegionByRuns,
 * and the two must cover the same pixels. One test near the end runs the whole chain the way a
 * skin uses it, and the last sets the region on a window.
 */
#include "SkinTestUtil.h"
#include "skin/BmpFile.h"
#include "skin/CRBitmap.h"
#include "skin/WindowShape.h"

#include <QBuffer>
#include <QDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

using namespace skintest;

namespace {

// A 7 x 5 picture (odd width: rows need padding) of distinct colours.
QImage Sample(int colours) { return RandomImage(7, 5, 11, colours); }

void ExpectSamePixels(const CRBitmap& bitmap, const QImage& expected) {
    ASSERT_TRUE(bitmap.IsLoaded());
    ASSERT_EQ(bitmap.Width(), expected.width());
    ASSERT_EQ(bitmap.Height(), expected.height());
    // Files of any depth end up in this one format. The pixel comparison drops the top byte, since
    // the expected image's alpha does not matter here.
    EXPECT_EQ(bitmap.Image().format(), QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_EQ(bitmap.Image().pixel(x, y) & 0xFFFFFF, expected.pixel(x, y) & 0xFFFFFF)
                << "at " << x << "," << y;
}

// The colour count has to fit the kind's palette, which is why the 1-bit case uses 2 and not 6.
struct FormatCase {
    const char* name;
    BmpKind kind;
    int colours;
};

}  // namespace

TEST(CRBitmapLoad, ReadsEverySupportedLayoutWithExactColours) {
    const FormatCase cases[] = {
        {"24-bit", BmpKind::Rgb24, 6},
        {"24-bit top-down", BmpKind::Rgb24TopDown, 6},
        {"24-bit core header", BmpKind::Rgb24Core, 6},
        {"32-bit", BmpKind::Rgb32, 6},
        {"32-bit bitfields", BmpKind::Rgb32Fields, 6},
        {"32-bit v5 header", BmpKind::Rgb32V5, 6},
        {"8-bit palette", BmpKind::Pal8, 6},
        {"8-bit short palette", BmpKind::Pal8Short, 6},
        {"4-bit palette", BmpKind::Pal4, 6},
        {"1-bit palette", BmpKind::Pal1, 2},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = Sample(c.colours);
        // Each round overwrites the same file, so the bitmap is loaded from the layout just
        // written.
        const std::string path = WriteFile(dir, "skin.bmp", MakeBmp(image, c.kind));
        CRBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromFile(path));
        ExpectSamePixels(bitmap, image);
    }
}

// Inputs that tests/fuzz (fuzz_bmp) found, with the image each must give: every stored pixel
// opaque (0xFFrrggbb, as Format_RGB32 requires; QImage::pixel would hide a missing alpha),
// none left unwritten.
TEST(CRBitmapLoad, FoundInputsGiveWholeOpaqueImages) {
    struct FoundCase {
        const char* name;
        QByteArray data;
        int width, height;
        uint32_t topLeft, bottomLeft;
    };
    const FoundCase cases[] = {
        {"8-bit, indices past a four-colour palette read as opaque black",
         QByteArray::fromHex(
             "424d4e0000000000000046000000280000000400000002000000010008000000000008000000130b"
             "0000130b0000040000000000000000ff550001fe540002fd570003fc56000306090c0f121518"),
         4, 2, 0xFF000000u, 0xFF56FC03u},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromFile(WriteFile(dir, "found.bmp", c.data)));
        ASSERT_EQ(bitmap.Width(), c.width);
        ASSERT_EQ(bitmap.Height(), c.height);
        auto stored = [&](int x, int y) {
            // The stored 32-bit word is read directly from the row, so x counts pixels and not
            // bytes.
            return reinterpret_cast<const uint32_t*>(bitmap.Image().constScanLine(y))[x];
        };
        EXPECT_EQ(stored(0, 0), c.topLeft);
        EXPECT_EQ(stored(0, c.height - 1), c.bottomLeft);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                EXPECT_EQ(stored(x, y) >> 24, 0xFFu) << "at " << x << "," << y;
    }
}

TEST(CRBitmapLoad, BackslashInPathIsASeparator) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("skins");
    const QImage image = Sample(6);
    WriteFile(dir, "skins/a.bmp", MakeBmp(image, BmpKind::Rgb24));
    CRBitmap bitmap;
    // The path mixes both separators, as the folder part comes from Qt with forward slashes. Where
    // a backslash is an ordinary character in file names, this only loads if it is converted
    // first.
    ASSERT_TRUE(bitmap.LoadFromFile(dir.path().toStdString() + "\\skins\\a.bmp"));
    ExpectSamePixels(bitmap, image);
}

TEST(CRBitmapLoad, BadFilesGiveAnEmptyImage) {
    QTemporaryDir dir;
    const QByteArray good = MakeBmp(Sample(6), BmpKind::Rgb24);
    QByteArray png;
    {
        // A valid picture in another format: the loader has to refuse it although Qt itself could
        // read it. The block ends the buffer's life before its bytes are used.
        QImage image = Sample(6);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    QByteArray twoPlanes = good;
    // The plane count follows the 14-byte file header and the first 12 bytes of the info header,
    // so its low byte is at offset 26. Everything else in the file stays valid.
    twoPlanes[26] = 2;
    struct BadCase {
        const char* name;
        QByteArray data;
        bool write;
    };
    // The header-only rows claim sizes or encodings that the few bytes behind them cannot fill.
    // 16384 is a permitted side length, so 16384 x 16384 has to fail on its pixel count, whereas
    // 20000 x 1 fails on its width alone.
    const BadCase cases[] = {
        {"missing file", {}, false},
        {"empty file", QByteArray(), true},
        {"file header only", good.left(14), true},
        {"cut in the pixels", good.left(good.size() - 10), true},
        {"cut in the palette", MakeBmp(Sample(6), BmpKind::Pal8).left(200), true},
        {"PNG", png, true},
        {"text", QByteArray("BM but not really a bitmap"), true},
        {"100000 x 100000", MakeBmpHeaderOnly(100000, 100000), true},
        {"16384 x 16384 (past the pixel count)", MakeBmpHeaderOnly(16384, 16384), true},
        {"20000 x 1", MakeBmpHeaderOnly(20000, 1), true},
        {"8000 x 8000 claimed, few bytes", MakeBmpHeaderOnly(8000, 8000), true},
        {"negative width", MakeBmpHeaderOnly(-5, 5), true},
        {"zero height", MakeBmpHeaderOnly(5, 0), true},
        {"height INT32_MIN", MakeBmpHeaderOnly(5, INT32_MIN), true},
        {"16-bit cut in the pixels", MakeBmpHeaderOnly(8, 8, 16), true},
        {"RLE8 with runs past the row", MakeBmpHeaderOnly(4, 4, 8, 1), true},
        {"two planes", twoPlanes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case writes nothing and points at a name that is not used for any file in this
        // folder.
        const std::string path =
            c.write ? WriteFile(dir, "bad.bmp", c.data) : dir.filePath("none.bmp").toStdString();
        CRBitmap bitmap;
        ASSERT_TRUE(bitmap.CreateCompatible(4, 4));  // a failed reload must not keep this
        EXPECT_FALSE(bitmap.LoadFromFile(path));
        EXPECT_FALSE(bitmap.IsLoaded());
        EXPECT_EQ(bitmap.Width(), 0);
        EXPECT_EQ(bitmap.Height(), 0);
    }
}

TEST(CRBitmapCreate, CompatibleSizes) {
    struct SizeCase {
        int32_t w, h;
        bool ok;
    };
    // These rows mark the limits: a side may be 16384 but not 16385, and two sides at the limit
    // are refused together because 16384 x 16384 is 268435456 pixels.
    const SizeCase cases[] = {{3, 4, true},     {0, 5, false},        {5, 0, false},
                              {-1, 5, false},   {5, -1, false},       {16385, 1, false},
                              {16384, 1, true}, {16384, 16384, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        CRBitmap bitmap;
        // The bitmap starts out loaded, so a refused size is seen to empty it and not merely to
        // leave an empty one alone.
        ASSERT_TRUE(bitmap.CreateCompatible(2, 2));
        EXPECT_EQ(bitmap.CreateCompatible(c.w, c.h), c.ok);
        EXPECT_EQ(bitmap.IsLoaded(), c.ok);
        EXPECT_EQ(bitmap.Width(), c.ok ? c.w : 0);
        if (c.ok) {
            // The last pixel is read to show that the new image is black to its far corner.
            EXPECT_EQ(bitmap.GetPixel(c.w - 1, c.h - 1), platform::RGB(0, 0, 0));
        }
    }
}

TEST(CRBitmapCreate, CopyFromCutsRectangles) {
    CRBitmap source;
    // The size of 120 x 60 decides which rectangles below reach over an edge.
    ASSERT_TRUE(source.CreateFromImage(RandomImage(120, 60, 3, 6)));
    struct CopyCase {
        const char* name;
        platform::RECT rect;
        bool ok;
    };
    // A copy keeps the size of its rectangle even where the source ends: {100, 50, 140, 70} gives
    // 40 x 20, of which only the first 20 x 10 come from the source. Only rectangles with no area
    // or too large a size fail, including one whose width of 4294967295 does not fit 32 bits.
    const CopyCase cases[] = {
        {"inside", {10, 20, 110, 50}, true},
        {"over the right and bottom edges", {100, 50, 140, 70}, true},
        {"left of and above the image", {-5, -3, 10, 10}, true},
        {"wholly outside", {500, 500, 520, 510}, true},
        {"empty", {10, 10, 10, 20}, false},
        {"inverted", {20, 10, 10, 20}, false},
        {"wider than 32 bits", {INT32_MIN, 0, INT32_MAX, 10}, false},
        {"past the size limit", {0, 0, 20000, 10}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRBitmap copy;
        ASSERT_EQ(copy.CopyFrom(source, c.rect), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(copy.IsLoaded());
            continue;
        }
        ASSERT_EQ(copy.Width(), c.rect.Width());
        ASSERT_EQ(copy.Height(), c.rect.Height());
        for (int y = 0; y < copy.Height(); ++y)
            for (int x = 0; x < copy.Width(); ++x) {
                // GetPixel reports CLR_INVALID outside the source, and such places must be black
                // in the copy.
                const platform::COLORREF expected =
                    source.GetPixel(c.rect.left + x, c.rect.top + y);
                ASSERT_EQ(copy.GetPixel(x, y),
                          expected == CLR_INVALID ? platform::RGB(0, 0, 0) : expected)
                    << x << "," << y;
            }
    }
}

TEST(CRBitmapCreate, CopyFromEmptyOrSelf) {
    CRBitmap empty, copy;
    ASSERT_TRUE(copy.CopyFrom(empty, 0, 0, 8, 4));  // nothing to copy: black, right size
    EXPECT_EQ(copy.Width(), 8);
    EXPECT_EQ(copy.GetPixel(7, 3), platform::RGB(0, 0, 0));

    CRBitmap self;
    const QImage image = RandomImage(20, 10, 5, 6);
    ASSERT_TRUE(self.CreateFromImage(image));
    // Source and target are the same object here, so the old pixels have to be read before they
    // are replaced. The expected picture comes from the separate QImage.
    ASSERT_TRUE(self.CopyFrom(self, 5, 2, 10, 5));
    ExpectSamePixels(self, image.copy(5, 2, 10, 5));
}

// ---- window shape ----

namespace {

const platform::COLORREF kKey = platform::RGB(255, 0, 255);

// Rows of 'T' (transparent colour) and 'O' (another colour).
void FromRows(const std::vector<std::string>& rows, CRBitmap& bitmap) {
    // The width is taken from the first row, so there has to be at least one row and none may be
    // shorter than the first.
    QImage image(int(rows[0].size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, rows[y][x] == 'T' ? 0xFFFF00FF : 0xFF336699);
    bitmap.CreateFromImage(image);
}

QRegion Rects(std::initializer_list<QRect> rects) {
    QRegion region;
    for (const QRect& r : rects) region += r;
    return region;
}

}  // namespace

TEST(CRBitmapRegion, RunsOfNonTransparentPixels) {
    struct RegionCase {
        const char* name;
        std::vector<std::string> rows;
        QRegion expected;
    };
    // Rectangles are x, y, width, height. In TOOTO the first run covers columns 1 and 2 and the
    // second column 4 alone, which gives (1, 0, 2, 1) and (4, 0, 1, 1).
    const RegionCase cases[] = {
        {"T O O T O", {"TOOTO"}, Rects({QRect(1, 0, 2, 1), QRect(4, 0, 1, 1)})},
        {"run reaching the right border", {"TTOOO"}, Rects({QRect(2, 0, 3, 1)})},
        {"run from the left border", {"OOTTT"}, Rects({QRect(0, 0, 2, 1)})},
        {"all transparent", {"TTTT", "TTTT"}, QRegion()},
        {"all opaque", {"OOO", "OOO"}, Rects({QRect(0, 0, 3, 2)})},
        {"shape over rows",
         {"TOOT", "OOOO", "TTTT", "OTTO"},
         Rects({QRect(1, 0, 2, 1), QRect(0, 1, 4, 1), QRect(0, 3, 1, 1), QRect(3, 3, 1, 1)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRBitmap bitmap;
        FromRows(c.rows, bitmap);
        QRegion fast, runs;
        EXPECT_TRUE(bitmap.CreateRegion(fast, kKey));
        EXPECT_TRUE(bitmap.CreateRegionByRuns(runs, kKey));
        // The regions are compared as sets of pixels, so it does not matter how either method
        // divides the shape into rectangles.
        EXPECT_TRUE(SameSet(fast, c.expected)) << fast.boundingRect().width();
        EXPECT_TRUE(SameSet(runs, c.expected));
    }
}

TEST(CRBitmapRegion, EmptyImageGivesFalseAndAnEmptyRegion) {
    CRBitmap empty;
    // Both regions start non-empty, so the checks show that a failing call clears its output.
    QRegion fast(0, 0, 5, 5), runs(0, 0, 5, 5);
    EXPECT_FALSE(empty.CreateRegion(fast, kKey));
    EXPECT_FALSE(empty.CreateRegionByRuns(runs, kKey));
    EXPECT_TRUE(fast.isEmpty());
    EXPECT_TRUE(runs.isEmpty());
}

TEST(CRBitmapRegion, OneStepOffTheKeyIsOpaque) {
    // Key, then one step off in red, green and blue, then the key again.
    QImage image(5, 1, QImage::Format_RGB32);
    // Only an exact match in all three channels is transparent, so the three middle pixels, each
    // off by 1 in a single channel, have to form one run from column 1 to 3.
    image.setPixel(0, 0, 0xFFFF00FF);
    image.setPixel(1, 0, 0xFFFE00FF);
    image.setPixel(2, 0, 0xFFFF01FF);
    image.setPixel(3, 0, 0xFFFF00FE);
    image.setPixel(4, 0, 0xFFFF00FF);
    CRBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateFromImage(image));
    QRegion fast, runs;
    bitmap.CreateRegion(fast, kKey);
    bitmap.CreateRegionByRuns(runs, kKey);
    EXPECT_TRUE(SameSet(fast, QRegion(1, 0, 3, 1)));
    EXPECT_TRUE(SameSet(runs, QRegion(1, 0, 3, 1)));
}

TEST(CRBitmapRegion, FastPathEqualsTheRunDefinitionOnRandomImages) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        // The sizes follow from the seed, so a failure can be repeated: widths run from 1 to 61
        // and heights from 1 to 37, and seed 1 gives 8 x 14. The colour count varies from 2 to 6.
        const int w = 1 + int(seed * 7 % 61), h = 1 + int(seed * 13 % 37);
        CRBitmap bitmap;
        ASSERT_TRUE(bitmap.CreateFromImage(RandomImage(w, h, seed, 2 + int(seed % 5))));
        QRegion fast, runs;
        ASSERT_TRUE(bitmap.CreateRegion(fast, kKey));
        ASSERT_TRUE(bitmap.CreateRegionByRuns(runs, kKey));
        EXPECT_TRUE(SameSet(fast, runs));
        // And both are exactly the pixels that differ from the key.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(fast.contains(QPoint(x, y)), bitmap.GetPixel(x, y) != kKey);
    }
}

// ---- drawing helpers ----

TEST(CRBitmapDraw, BitBltClipsToBothImages) {
    CRBitmap dst, src;
    ASSERT_TRUE(dst.CreateCompatible(10, 10));
    dst.FillSolidRect({0, 0, 10, 10}, platform::RGB(1, 2, 3));
    ASSERT_TRUE(src.CreateFromImage(RandomImage(4, 4, 9, 6)));
    dst.BitBlt(8, -1, 4, 4, src, 0, 0);  // only columns 8-9 and rows 0-2 land
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // Clipping the top row also moves the start in the source: target row 0 shows source
            // row 0 - (-1) = 1. Pixels outside the overlap must keep the fill colour.
            const bool copied = x >= 8 && y <= 2;
            EXPECT_EQ(dst.GetPixel(x, y),
                      copied ? src.GetPixel(x - 8, y + 1) : platform::RGB(1, 2, 3));
        }
    dst.BitBlt(0, 0, 10, 10, src, 3, 3);  // source has one pixel left from (3, 3)
    EXPECT_EQ(dst.GetPixel(0, 0), src.GetPixel(3, 3));
    EXPECT_EQ(dst.GetPixel(1, 0), platform::RGB(1, 2, 3));
    // The source rectangle ends at INT32_MIN + INT32_MAX = -1, left of and above the image, so
    // nothing is copied. The call only has to handle the extreme numbers.
    dst.BitBlt(0, 0, INT32_MAX, INT32_MAX, src, INT32_MIN, INT32_MIN);  // no overflow
}

// The window's skin as the configuration loader builds it: file image, background cut by
// main_image, drawing buffer of the same size, shape from the key colour.
TEST(CRBitmapSkin, BuildsBackgroundBufferAndShapeFromAnySkinFile) {
    QTemporaryDir dir;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(0xFF336699);
    for (int x = 0; x < 64; ++x) image.setPixel(x, 0, 0xFFFF00FF);  // a transparent top row
    const std::string good = WriteFile(dir, "skin.bmp", MakeBmp(image, BmpKind::Rgb24));
    const QByteArray bytes = MakeBmp(image, BmpKind::Rgb24);
    // Half the file keeps its headers but lacks part of the pixels, so the load has to fail and
    // not return a partial picture.
    const std::string cut = WriteFile(dir, "cut.bmp", bytes.left(bytes.size() / 2));
    const std::string folder = dir.path().toStdString();
    struct SkinCase {
        const char* name;
        std::string file;
        platform::RECT mainImage;
        QRegion shape;  // expected window shape
    };
    // Areas without skin pixels are black, not the key colour, so they belong to the shape. That
    // is why a missing file still gives the full 20 x 10. For {50, 40, 80, 60} the file supplies
    // only 14 x 8 pixels, yet the shape is 30 x 20. The inner part starts at row 5, below the
    // transparent row, and is solid.
    const SkinCase cases[] = {
        {"good file", good, {0, 0, 64, 48}, QRegion(0, 1, 64, 47)},
        {"good file, inner part", good, {10, 5, 30, 25}, QRegion(0, 0, 20, 20)},
        {"main_image over the edge", good, {50, 40, 80, 60}, QRegion(0, 0, 30, 20)},
        {"main_image outside the skin", good, {100, 100, 120, 110}, QRegion(0, 0, 20, 10)},
        {"empty main_image", good, {0, 0, 0, 0}, QRegion()},
        {"missing file", folder + "/none.bmp", {0, 0, 20, 10}, QRegion(0, 0, 20, 10)},
        {"truncated file", cut, {0, 0, 20, 10}, QRegion(0, 0, 20, 10)},
        {"a folder", folder, {0, 0, 20, 10}, QRegion(0, 0, 20, 10)},
        {"empty name", "", {0, 0, 20, 10}, QRegion(0, 0, 20, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRBitmap file, background, buffer;
        // The result is ignored on purpose: a failed load leaves an empty image, and the cut below
        // turns that into a black background of the right size.
        file.LoadFromFile(c.file);
        background.CopyFrom(file, c.mainImage);
        // For an empty background this asks for 0 x 0, which is refused and leaves the buffer
        // empty too, so the sizes still agree.
        buffer.CreateCompatible(background.Width(), background.Height(), &background);
        QRegion shape;
        EXPECT_EQ(background.CreateRegion(shape, kKey), background.IsLoaded());
        // The width comes from main_image and not from the file, so it holds for unreadable files
        // too; an empty main_image gives 0.
        EXPECT_EQ(background.Width(), std::max(0, c.mainImage.Width()));
        EXPECT_EQ(buffer.Width(), background.Width());
        EXPECT_EQ(buffer.Height(), background.Height());
        EXPECT_TRUE(SameSet(shape, c.shape));
    }
}

TEST(WindowShape, EmptyShapeHidesTheWholeWindow) {
    QWidget window;
    window.resize(40, 30);
    // The shape has a hole and a missing top row, so a mask reduced to its bounding rectangle
    // would not pass.
    const QRegion shape = QRegion(0, 1, 40, 29) - QRegion(10, 10, 5, 5);
    SetWindowShape(window, shape);
    EXPECT_TRUE(SameSet(window.mask(), shape));
    // Qt takes an empty mask to mean no mask at all, which would show the full window. The
    // function therefore has to set a non-empty region that lies outside the window.
    SetWindowShape(window, QRegion());
    EXPECT_FALSE(window.mask().isEmpty());                   // a mask is set...
    EXPECT_TRUE((window.mask() & window.rect()).isEmpty());  // ...and shows nothing
}

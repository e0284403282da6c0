// The GDI toolkit of the Windows build, under Wine: the skin's bitmap read into a DIB section
// (a Korean file name included), the colour key cut out as a region pixel for pixel, texts in
// a Korean skin's fonts with Hangul glyphs, aligned and clipped, progress bars by the shared
// rule, and the element list drawing in its order. Pixels are read back from memory DCs, as
// the Qt toolkit's tests read its images.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CTempDir.h"
#include "TestUtil.h"
#include "WinSkinTestUtil.h"
#include "skin_win/CWinBitmap.h"
#include "skin_win/CWinDefaultSkin.h"
#include "skin_win/CWinProgress.h"
#include "skin_win/CWinSkinFont.h"
#include "skin_win/CWinStatic.h"

#include <windows.h>

namespace {

using winskintest::Bmp24;
using winskintest::kKey;
using winskintest::Rgb;

constexpr platform::COLORREF kWhite = Rgb(255, 255, 255);
constexpr platform::COLORREF kBlack = Rgb(0, 0, 0);

bool Decode(CWinBitmap& bitmap, const std::string& file) {
    return bitmap.Decode(reinterpret_cast<const uint8_t*>(file.data()), int64_t(file.size()));
}

// Bounding box of the pixels in rect that differ from background (empty when none).
platform::RECT InkBox(const CWinBitmap& bitmap, platform::RECT rect,
                      platform::COLORREF background) {
    platform::RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            if (bitmap.GetPixel(x, y) != background) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    if (box.left > box.right) return {};
    return box;
}

void MakeWhite(CWinBitmap& bitmap, int32_t width, int32_t height) {
    EXPECT_TRUE(bitmap.CreateCompatible(width, height));
    bitmap.FillSolidRect({0, 0, width, height}, kWhite);
}

TEST(WinBitmap, SkinFileIsReadPixelForPixelFromAKoreanPath) {
    const auto colour = [](int32_t x, int32_t y) {
        return Rgb(uint8_t(x * 40), uint8_t(y * 60), uint8_t(x * y + 7));
    };
    const CTempDir dir;
    // 스킨\업데이트.bmp: the wide calls, not the ANSI code page, read the name.
    const std::string path =
        dir / "\xEC\x8A\xA4\xED\x82\xA8/\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8.bmp";
    testutil::WriteFile(path, Bmp24(5, 3, colour));
    CWinBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromFile(path));
    ASSERT_EQ(bitmap.Width(), 5);
    ASSERT_EQ(bitmap.Height(), 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(bitmap.GetPixel(x, y), colour(x, y)) << x << "," << y;
    EXPECT_EQ(bitmap.GetPixel(5, 0), CWinBitmap::kInvalid);
    EXPECT_EQ(bitmap.GetPixel(-1, 0), CWinBitmap::kInvalid);

    // Refused, and the bitmap left empty: a missing file, a cut one, one past the limits.
    EXPECT_FALSE(bitmap.LoadFromFile(dir / "missing.bmp"));
    EXPECT_FALSE(bitmap.IsLoaded());
    std::string cut = Bmp24(5, 3, colour);
    cut.resize(cut.size() - 8);
    EXPECT_FALSE(Decode(bitmap, cut));
    std::string huge = Bmp24(1, 1, colour);
    huge.replace(18, 4, std::string("\x01\x50\x00\x00", 4));  // 20481 wide
    EXPECT_FALSE(Decode(bitmap, huge));
    EXPECT_FALSE(bitmap.IsLoaded());
}

TEST(WinBitmap, CopiesAndBlitsClipToBothImages) {
    const auto colour = [](int32_t x, int32_t y) { return Rgb(uint8_t(x), uint8_t(y), 9); };
    CWinBitmap skin;
    ASSERT_TRUE(Decode(skin, Bmp24(20, 10, colour)));
    CWinBitmap part;
    ASSERT_TRUE(part.CopyFrom(skin, {15, 8, 25, 12}));  // half outside: black there
    ASSERT_EQ(part.Width(), 10);
    EXPECT_EQ(part.GetPixel(0, 0), colour(15, 8));
    EXPECT_EQ(part.GetPixel(4, 1), colour(19, 9));
    EXPECT_EQ(part.GetPixel(5, 0), kBlack);
    EXPECT_EQ(part.GetPixel(0, 2), kBlack);

    CWinBitmap dc;
    MakeWhite(dc, 8, 8);
    dc.BitBlt(-2, 6, 5, 5, skin, 3, 1);  // clipped left and bottom
    EXPECT_EQ(dc.GetPixel(0, 6), colour(5, 1));
    EXPECT_EQ(dc.GetPixel(2, 7), colour(7, 2));
    EXPECT_EQ(dc.GetPixel(3, 6), kWhite);
    EXPECT_EQ(dc.GetPixel(0, 5), kWhite);
    dc.BitBlt(0, 0, INT32_MAX, INT32_MAX, skin, INT32_MIN, 0);  // no overflow, nothing copied
    EXPECT_EQ(dc.GetPixel(0, 0), kWhite);
}

TEST(WinBitmap, RegionHoldsExactlyThePixelsThatAreNotTheKey) {
    // Random images of few colours (runs form), the key among them.
    const platform::COLORREF colours[] = {kKey, kWhite, Rgb(254, 0, 255), kBlack};
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        std::vector<platform::COLORREF> pixels(37 * 23);
        for (auto& p : pixels) p = colours[random() % (seed == 4 ? 1 : 4)];
        const auto colour = [&](int32_t x, int32_t y) { return pixels[size_t(y * 37 + x)]; };
        CWinBitmap bitmap;
        ASSERT_TRUE(Decode(bitmap, Bmp24(37, 23, colour)));
        HRGN region = bitmap.CreateRegion(kKey);
        ASSERT_NE(region, nullptr);
        int wrong = 0;
        for (int32_t y = -1; y <= 23; ++y)
            for (int32_t x = -1; x <= 37; ++x) {
                const bool inside = x >= 0 && y >= 0 && x < 37 && y < 23 && colour(x, y) != kKey;
                if (bool(PtInRegion(region, x, y)) != inside) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "seed " << seed;
        DeleteObject(region);
    }
    // A colour with bits above 24 matches nothing: the whole image.
    CWinBitmap keyOnly;
    ASSERT_TRUE(Decode(keyOnly, Bmp24(4, 4, [](int32_t, int32_t) { return kKey; })));
    HRGN all = keyOnly.CreateRegion(kKey | 0x01000000u);
    RECT box{};
    EXPECT_EQ(GetRgnBox(all, &box), SIMPLEREGION);
    EXPECT_EQ(box.right - box.left, 4);
    DeleteObject(all);
    HRGN none = keyOnly.CreateRegion(kKey);  // all transparent: an empty region
    EXPECT_EQ(GetRgnBox(none, &box), NULLREGION);
    DeleteObject(none);
}

TEST(WinSkinFont, KoreanFacesFallBackToAFaceWithHangul) {
    const std::string hangul = "\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8";  // 업데이트
    // 굴림, 돋움 and a name no system has: each ends with a font that has the glyphs.
    for (const std::string& face :
         {std::string("\xEA\xB5\xB4\xEB\xA6\xBC"), std::string("\xEB\x8F\x8B\xEC\x9B\x80"),
          std::string("No Such Face 42")}) {
        CWinSkinFont font;
        ASSERT_TRUE(font.Create(face, -12, 400, 0, 0, 0)) << face;
        EXPECT_TRUE(FontHasGlyphs(font.Handle(), hangul)) << face << " -> " << font.ChosenFace();
    }
    CWinSkinFont none;
    EXPECT_FALSE(none.Create("", -12, 400, 0, 0, 0));
    EXPECT_EQ(none.Handle(), nullptr);
}

TEST(WinSkinFont, HeightsAreCharacterOrCellHeights) {
    // Negative: the character height; positive: the whole cell, as the skin's sections mean.
    for (int height : {-12, -20, 14, 24}) {
        CWinSkinFont font;
        ASSERT_TRUE(font.Create("\xEA\xB5\xB4\xEB\xA6\xBC", height, 0, 0, 0, 0));
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, font.Handle());
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(dc, &tm));
        SelectObject(dc, old);
        DeleteDC(dc);
        if (height < 0)
            EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -height) << height;
        else
            EXPECT_EQ(tm.tmHeight, height) << height;
    }
}

TEST(WinStatic, TextsAreAlignedClippedAndInTheirColour) {
    CWinSkinFont font;
    ASSERT_TRUE(font.Create("\xEA\xB5\xB4\xEB\xA6\xBC", -14, 700, 0, 0, 0));
    const std::string text = "\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8";  // 업데이트
    const platform::RECT rect{20, 10, 220, 40};
    struct Case {
        uint32_t format;
        const char* name;
    };
    int32_t widths[3] = {};
    const Case cases[] = {{DT_LEFT, "left"}, {DT_CENTER, "center"}, {DT_RIGHT, "right"}};
    for (const Case& c : cases) {
        CWinBitmap dc;
        MakeWhite(dc, 240, 60);
        CWinElementList list;
        CWinStatic label;
        label.Create(list, c.format, rect);
        label.SetFont(font.Handle());
        label.SetColor(Rgb(200, 0, 0));
        label.SetText(text);
        list.DrawAll(dc);
        const platform::RECT ink = InkBox(dc, {0, 0, 240, 60}, kWhite);
        ASSERT_GT(ink.right - ink.left, 20) << c.name;  // drawn, as glyphs, not nothing
        EXPECT_GE(ink.left, rect.left) << c.name;
        EXPECT_LE(ink.right, rect.right) << c.name;
        EXPECT_GE(ink.top, rect.top) << c.name;
        EXPECT_LT(ink.top, rect.top + 6) << c.name;  // top aligned
        if (c.format == DT_LEFT) {
            EXPECT_LT(ink.left, rect.left + 4);
        } else if (c.format == DT_RIGHT) {
            EXPECT_GT(ink.right, rect.right - 4);
        } else {
            EXPECT_NEAR((ink.left + ink.right) / 2, (rect.left + rect.right) / 2, 3);
        }
        widths[&c - cases] = ink.right - ink.left;
        // Some of its pixels in the text colour itself (the rest anti-aliased).
        bool red = false;
        for (int32_t y = ink.top; y < ink.bottom && !red; ++y)
            for (int32_t x = ink.left; x < ink.right && !red; ++x)
                red = dc.GetPixel(x, y) == Rgb(200, 0, 0);
        EXPECT_TRUE(red) << c.name;
    }
    // The same glyphs wherever they stand (anti-aliasing may differ by a pixel column).
    EXPECT_NEAR(widths[0], widths[1], 1);
    EXPECT_NEAR(widths[0], widths[2], 1);

    // Clipped to its rectangle: a long line and a second line below a short rectangle.
    CWinBitmap dc;
    MakeWhite(dc, 240, 60);
    dc.SelectFont(font.Handle());
    dc.SetTextColor(kBlack);
    EXPECT_GT(dc.DrawString(text + text + text + text + "\n" + text, {10, 10, 60, 22}, DT_LEFT), 0);
    const platform::RECT ink = InkBox(dc, {0, 0, 240, 60}, kWhite);
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 60);
    EXPECT_GE(ink.top, 10);
    EXPECT_LE(ink.bottom, 22);
    // Empty text or rectangle: nothing.
    EXPECT_EQ(dc.DrawString("", {0, 0, 100, 100}, DT_LEFT), 0);
    EXPECT_EQ(dc.DrawString(text, {50, 50, 50, 60}, DT_LEFT), 0);
}

TEST(WinStatic, AnElementWithoutAFontDrawsInTheOneSelectedBefore) {
    CWinSkinFont big, small;
    ASSERT_TRUE(big.Create("\xEA\xB5\xB4\xEB\xA6\xBC", -24, 400, 0, 0, 0));
    ASSERT_TRUE(small.Create("\xEA\xB5\xB4\xEB\xA6\xBC", -10, 400, 0, 0, 0));
    CWinElementList list;
    CWinStatic first, second;
    first.Create(list, DT_LEFT, {0, 0, 200, 40});
    first.SetFont(big.Handle());
    first.SetText("A");
    second.Create(list, DT_LEFT, {0, 40, 200, 80});
    second.SetText("\xEA\xB0\x80");  // 가
    CWinBitmap dc;
    MakeWhite(dc, 200, 80);
    dc.SelectFont(small.Handle());
    list.DrawAll(dc);
    const platform::RECT ink = InkBox(dc, {0, 40, 200, 80}, kWhite);
    EXPECT_GT(ink.bottom - ink.top, 14);  // the big font of the element before
}

TEST(WinProgress, BarsFillTheirShareFromTheLeftOrFromTheBottom) {
    const platform::COLORREF kBar = Rgb(0, 128, 255);
    struct Case {
        bool vertical;
        int32_t lower, upper, pos;
        int32_t filled;  // pixels along the bar
    };
    const Case cases[] = {
        {false, 0, 100, 50, 50}, {false, 0, 100, 0, 0},     {false, 0, 100, 100, 100},
        {false, 0, 22, 15, 68},  {false, 0, 1000, 1, 1},    {true, 0, 100, 25, 10},
        {true, -50, 50, 50, 40}, {false, 0, 100, 150, 100},
    };
    for (const Case& c : cases) {
        CWinElementList list;
        CWinProgress bar;
        const platform::RECT rect =
            c.vertical ? platform::RECT{10, 5, 20, 45} : platform::RECT{10, 5, 110, 15};
        bar.Create(list, c.vertical ? CWinProgress::kVertical : 0, rect);
        ASSERT_TRUE(
            bar.BarImage().CreateCompatible(rect.right - rect.left, rect.bottom - rect.top));
        bar.BarImage().FillSolidRect({0, 0, 200, 200}, kBar);
        ASSERT_TRUE(
            bar.BackImage().CreateCompatible(rect.right - rect.left, rect.bottom - rect.top));
        bar.SetRange(c.lower, c.upper);
        bar.SetPos(c.pos);
        CWinBitmap dc;
        MakeWhite(dc, 120, 50);
        list.DrawAll(dc);
        const platform::RECT ink = InkBox(dc, {0, 0, 120, 50}, kWhite);
        const std::string name = std::to_string(c.pos) + " of " + std::to_string(c.lower) + ".." +
                                 std::to_string(c.upper) + (c.vertical ? " vertical" : "");
        if (c.filled == 0) {
            EXPECT_EQ(ink.right - ink.left, 0) << name;
            continue;
        }
        if (c.vertical) {
            EXPECT_EQ(ink.bottom, rect.bottom) << name;
            EXPECT_EQ(ink.bottom - ink.top, c.filled) << name;
            EXPECT_EQ(ink.right - ink.left, rect.right - rect.left) << name;
        } else {
            EXPECT_EQ(ink.left, rect.left) << name;
            EXPECT_EQ(ink.right - ink.left, c.filled) << name;
            EXPECT_EQ(ink.bottom - ink.top, rect.bottom - rect.top) << name;
        }
        EXPECT_EQ(dc.GetPixel(ink.left, ink.top), kBar) << name;
    }
}

TEST(WinElementList, DrawsInOrderSkipsHiddenAndForgetsTheUnlisted) {
    CWinSkinFont font;
    ASSERT_TRUE(font.Create("\xEA\xB5\xB4\xEB\xA6\xBC", -30, 900, 0, 0, 0));
    CWinElementList list;
    CWinProgress below;
    below.Create(list, 0, {0, 0, 60, 40});
    ASSERT_TRUE(below.BarImage().CreateCompatible(60, 40));
    below.BarImage().FillSolidRect({0, 0, 60, 40}, kBlack);
    below.SetPos(100);
    CWinStatic above;
    above.Create(list, DT_LEFT, {0, 0, 60, 40});
    above.SetFont(font.Handle());
    above.SetColor(kWhite);
    above.SetText("\xEA\xB0\x80");  // 가, white over the black bar

    CWinBitmap dc;
    MakeWhite(dc, 60, 40);
    list.DrawAll(dc);
    EXPECT_NE(InkBox(dc, {0, 0, 60, 40}, kBlack).right, 0);  // white text over black

    above.SetVisible(false);
    dc.FillSolidRect({0, 0, 60, 40}, kWhite);
    list.DrawAll(dc);
    EXPECT_EQ(InkBox(dc, {0, 0, 60, 40}, kBlack).right, 0);  // the bar alone

    below.Unlist();
    EXPECT_EQ(list.Elements().size(), 1u);
    dc.FillSolidRect({0, 0, 60, 40}, kWhite);
    list.DrawAll(dc);
    EXPECT_EQ(InkBox(dc, {0, 0, 60, 40}, kWhite).right, 0);  // nothing
    {
        CWinStatic gone;
        gone.Create(list, DT_LEFT, {0, 0, 10, 10});
        EXPECT_EQ(list.Elements().size(), 2u);
    }
    EXPECT_EQ(list.Elements().size(), 1u);  // its end took it out
}

TEST(WinDefaultSkin, DrawsTheLayoutsBackgroundButtonsAndBars) {
    using L = CDefaultSkinLayout;
    for (const bool notice : {false, true}) {
        const CWinDefaultSkin skin(notice);
        CWinBitmap image;
        ASSERT_TRUE(skin.Draw(image));
        ASSERT_EQ(image.Width(), L::kWidth);
        ASSERT_EQ(image.Height(), skin.ImageHeight());
        const int h = skin.Height();
        // Rounded corners in the key, title bar, its line, the body.
        EXPECT_EQ(image.GetPixel(0, 0), L::kTransparent);
        EXPECT_EQ(image.GetPixel(L::kWidth - 1, h - 1), L::kTransparent);
        EXPECT_EQ(image.GetPixel(L::kWidth / 2, 5), L::kTitleBar);
        EXPECT_EQ(image.GetPixel(L::kWidth / 2, L::kTitleBarHeight), L::kBarFill);
        EXPECT_EQ(image.GetPixel(5, h - 20), L::kBackground);
        for (const char* bar : L::kBars) {
            const platform::RECT r = skin.Bar(bar).pos;
            EXPECT_EQ(image.GetPixel((r.left + r.right) / 2, r.top), L::kBarBack) << bar;
        }
        if (notice) {
            const platform::RECT n = skin.NoticePos();
            EXPECT_EQ(image.GetPixel(n.left - 1, n.top + 5), L::kBarBack);
        }
        EXPECT_GT(InkBox(image, skin.RemainLabel(), L::kBackground).right, 0);  // 남은 시간

        // Each button's four pictures: its face (lighter over, darker pressed, the dim face
        // disabled) with the label on it.
        for (size_t i = 0; i < L::kButtonCount; ++i) {
            const L::ButtonSpec& b = L::ButtonAt(i);
            platform::COLORREF faces[4] = {};
            for (int state = 0; state < 4; ++state) {
                const platform::RECT r = skin.ButtonPicture(i, state);
                faces[state] = image.GetPixel(r.left + 2, r.top + 2);
                EXPECT_GT(
                    InkBox(image, {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2}, faces[state])
                        .right,
                    0)
                    << b.section << " " << state;
            }
            EXPECT_EQ(faces[0], b.face) << b.section;
            EXPECT_NE(faces[1], faces[0]) << b.section;
            EXPECT_NE(faces[2], faces[0]) << b.section;
            EXPECT_NE(faces[3], faces[0]) << b.section;
            const ButtonSection section = skin.Button(b.section);
            EXPECT_EQ(section.imageNormal, skin.ButtonPicture(i, 0));
        }

        // The shape: the key cut out of the background.
        CWinBitmap background;
        ASSERT_TRUE(background.CopyFrom(image, skin.MainImage()));
        HRGN shape = background.CreateRegion(L::kTransparent);
        EXPECT_FALSE(PtInRegion(shape, 0, 0));
        EXPECT_TRUE(PtInRegion(shape, L::kWidth / 2, h / 2));
        EXPECT_TRUE(PtInRegion(shape, 0, h / 2));
        DeleteObject(shape);
    }
}

}  // namespace

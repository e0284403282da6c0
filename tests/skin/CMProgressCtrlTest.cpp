/*
 * Checks which pixels a progress bar fills for a given range, position and rectangle, and how
 * range and position limit each other. The bar's picture encodes its own coordinates as colours,
 * so after CMWnd::DrawElements has drawn into a white buffer, each changed pixel tells which
 * source pixel it came from. DiffBox gives the bounds of the change, which must equal the expected
 * destination.
 */
#include "SkinTestUtil.h"
#include "skin/CMProgressCtrl.h"

#include <gtest/gtest.h>

using namespace skintest;

namespace {

constexpr platform::COLORREF kBackground = platform::RGB(255, 255, 255);

// A picture whose pixel (x, y) is RGB(x, y, 77), so every copied pixel tells its source.
void Gradient(CRBitmap& picture, int w, int h) {
    // The coordinates fit a byte up to 256 pixels each way, and the tests use 220 x 100. Blue 77
    // keeps each pixel different from the white background, so a copied pixel always counts as a
    // change.
    picture.CreateCompatible(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.SetPixel(x, y, platform::RGB(uint8_t(x), uint8_t(y), 77));
}

struct BarCase {
    const char* name;
    int32_t lower, upper, pos;
    platform::RECT rect;
    bool vertical;
    int backHeight;  // of the background picture (vertical bars read it)
    QRect drawn;     // expected destination, null for nothing
    int sourceTop;   // first source row
};

}  // namespace

TEST(CMProgressCtrl, BarGeometry) {
    // The filled length is position within range times pixels, divided by the range: 1 of 3 over
    // 100 px gives 33. A nonzero position draws at least one pixel, as 1 of a million shows. A
    // vertical bar grows upwards: 1 of 4 over 80 px fills 20, from row 90 - 20 = 70, and its
    // source starts at background height minus fill, 80 - 20 = 60 or 90 - 20 = 70. The large cases
    // need 64-bit arithmetic, as 1500000000 * 200 does not fit 32 bits.
    const BarCase cases[] = {
        {"50 of 100 over 200 px",
         0,
         100,
         50,
         {10, 5, 210, 25},
         false,
         20,
         QRect(10, 5, 100, 20),
         0},
        {"1 of 3 over 100 px truncates",
         0,
         3,
         1,
         {0, 0, 100, 10},
         false,
         10,
         QRect(0, 0, 33, 10),
         0},
        {"1 of a million: one pixel",
         0,
         1000000,
         1,
         {0, 0, 200, 10},
         false,
         10,
         QRect(0, 0, 1, 10),
         0},
        {"0 of a million: nothing", 0, 1000000, 0, {0, 0, 200, 10}, false, 10, QRect(), 0},
        {"full", 0, 100, 100, {10, 5, 210, 25}, false, 20, QRect(10, 5, 200, 20), 0},
        {"whole 32-bit range, half way",
         INT32_MIN,
         INT32_MAX,
         0,
         {0, 0, 200, 10},
         false,
         10,
         QRect(0, 0, 100, 10),
         0},
        {"large byte counts",
         0,
         2000000000,
         1500000000,
         {0, 0, 200, 10},
         false,
         10,
         QRect(0, 0, 150, 10),
         0},
        {"15 of 22 over 22 px: multiplied before dividing",
         0,
         22,
         15,
         {0, 0, 22, 10},
         false,
         10,
         QRect(0, 0, 15, 10),
         0},
        {"vertical 15 of 22 over 22 px",
         0,
         22,
         15,
         {0, 0, 10, 22},
         true,
         22,
         QRect(0, 7, 10, 15),
         7},
        {"vertical 80 px, 1 of 4", 0, 4, 1, {20, 10, 40, 90}, true, 80, QRect(20, 70, 20, 20), 60},
        {"vertical full", 0, 4, 4, {20, 10, 40, 90}, true, 80, QRect(20, 10, 20, 80), 0},
        {"vertical, source row from a taller background",
         0,
         4,
         1,
         {20, 10, 40, 90},
         true,
         90,
         QRect(20, 70, 20, 20),
         70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMProgressCtrl bar;
        bar.Create(0, c.rect);
        // The range has to come before the position, because SetPos clamps to the current range:
        // under the default 0 to 100, a position of 1500000000 would become 100.
        bar.SetRange(c.lower, c.upper);
        bar.SetPos(c.pos);
        bar.SetVertical(c.vertical);
        Gradient(bar.BarImage(), 220, 100);
        bar.BackImage().CreateCompatible(220, c.backHeight);

        CRBitmap dc;
        dc.CreateCompatible(240, 120);
        dc.FillSolidRect({0, 0, 240, 120}, kBackground);
        CMWnd::DrawElements(dc);
        EXPECT_EQ(DiffBox(dc.Image(), 0xFFFFFF), c.drawn);
        if (c.drawn.isNull()) continue;
        // Source columns count from 0 wherever the bar stands, while source rows start at
        // sourceTop. In the vertical 1 of 4 case, row 70 must therefore hold green 60.
        for (int y = c.drawn.top(); y <= c.drawn.bottom(); ++y)
            for (int x = c.drawn.left(); x <= c.drawn.right(); ++x)
                ASSERT_EQ(dc.GetPixel(x, y),
                          platform::RGB(uint8_t(x - c.drawn.left()),
                                        uint8_t(y - c.drawn.top() + c.sourceTop), 77))
                    << x << "," << y;
    }
}

TEST(CMProgressCtrl, EmptyBarPictureDrawsNothing) {
    CMProgressCtrl bar;
    bar.Create(0, {0, 0, 100, 10});
    // The position is at the end of the default range, so only the missing bar picture can be the
    // reason that nothing is drawn.
    bar.SetPos(100);
    CRBitmap dc;
    dc.CreateCompatible(120, 20);
    dc.FillSolidRect({0, 0, 120, 20}, kBackground);
    CMWnd::DrawElements(dc);
    EXPECT_TRUE(DiffBox(dc.Image(), 0xFFFFFF).isNull());
}

TEST(CMProgressCtrl, RangeAndPositionRules) {
    struct Step {
        enum { Range, Pos } op;
        int32_t a, b;
        int32_t lower, upper, pos;  // afterwards
    };
    // The steps share one bar, so each row starts from the state left by the row above. After
    // range 0 to 50 has pulled 80 down to 50, range 60 to 70 pulls it up to 60.
    const Step steps[] = {
        {Step::Pos, 40, 0, 0, 100, 40},
        {Step::Range, 5, 5, 0, 100, 40},   // empty range ignored
        {Step::Range, 10, 5, 0, 100, 40},  // inverted range ignored
        {Step::Pos, -1, 0, 0, 100, 0},
        {Step::Pos, 500, 0, 0, 100, 100},
        {Step::Pos, 80, 0, 0, 100, 80},
        {Step::Range, 0, 50, 0, 50, 50},  // position pulled into the new range
        {Step::Range, 60, 70, 60, 70, 60},
        {Step::Pos, INT32_MIN, 0, 60, 70, 60},
    };
    CMProgressCtrl bar;
    // Values outside the expected result, so the checks below show that GetRange really wrote
    // both.
    int32_t lower = -1, upper = -1;
    bar.GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 100);
    EXPECT_EQ(bar.GetPos(), 0);
    for (const auto& s : steps) {
        if (s.op == Step::Range)
            bar.SetRange(s.a, s.b);
        else
            bar.SetPos(s.a);
        bar.GetRange(lower, upper);
        EXPECT_EQ(lower, s.lower);
        EXPECT_EQ(upper, s.upper);
        EXPECT_EQ(bar.GetPos(), s.pos);
    }
    bar.SetFormat(0x10);
    // Only the kVertical bit may change; the 0x10 set before has to survive switching it on and
    // off.
    bar.SetVertical(true);
    EXPECT_EQ(bar.GetFormat(), 0x10u | CMProgressCtrl::kVertical);
    bar.SetVertical(false);
    EXPECT_EQ(bar.GetFormat(), 0x10u);
}

/*
 * Tests the skin elements through the list they share: Create appends an element to g_listMWnd,
 * CMWnd::DrawElements draws the visible ones in list order, and a change to a visible element
 * invalidates the window in g_pUpdaterDlg unless g_bRepaint is 0. ElementTest provides that window
 * and counts its paints. DrawList renders the list into a white buffer instead, where DiffBox
 * finds the bounds of the ink. The last tests call the path shortening and the font creation
 * directly, without elements.
 */
#include "SkinTestUtil.h"
#include "skin/CMProgressCtrl.h"
#include "skin/CMStatic.h"
#include "skin/CRBitmap.h"
#include "skin/SkinFont.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace skintest;

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;

// A negative size asks for character height, so TestFont(16) has a pixel size of 16. The result
// can be dereferenced because the family name is not empty.
QFont TestFont(int pixels, int weight = 400) {
    return *CreateSkinFont("DejaVu Sans", -pixels, weight, 0, 0, 0);
}

// A main window stand-in: paints the skin as the updater's window does and counts paints.
class PaintCounter : public QWidget {
public:
    PaintCounter() {
        // Qt does not erase the widget before a paint with this attribute, so paintEvent has to
        // cover all of it. It can, because the background has the window's 240 x 120 size.
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(240, 120);
        background.CreateCompatible(240, 120);
        background.FillSolidRect({0, 0, 240, 120}, platform::RGB(255, 255, 255));
        buffer.CreateCompatible(240, 120);
    }
    std::atomic<int> paints{0};
    std::atomic<bool> offThread{false};
    CRBitmap background, buffer;

protected:
    void paintEvent(QPaintEvent*) override {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
        QPainter painter(this);
        // The order is background, elements, then window: the picture is put together in buffer
        // before it reaches the painter.
        CMWnd::PaintWindow(painter, background, buffer);
        ++paints;
    }
};

// Every test starts with an empty element list and its own shown window.
class ElementTest : public testing::Test {
protected:
    void SetUp() override {
        // Elements are drawn from a global list, so one left over from another test would appear
        // in this test's pictures as well.
        ASSERT_TRUE(g_listMWnd.empty());
        g_bRepaint = 1;
        window = std::make_unique<PaintCounter>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        g_pUpdaterDlg = window.get();
        // Showing the window causes paints of its own; they are dropped here so that a test counts
        // only what it triggers.
        Settle();
    }
    void TearDown() override {
        // The fixture destroys the window after this, so the global pointer must not outlive it.
        // Elements local to the test body are already gone by now, and were destroyed while the
        // pointer still held.
        g_pUpdaterDlg = nullptr;
        g_bRepaint = 1;
    }
    // Lets pending repaints happen and forgets them.
    void Settle() {
        // Several rounds, because handling one event can post another, such as an update request
        // that leads to a paint.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        window->paints = 0;
    }
    bool Repainted() {
        // The counter is not reset here, so Settle has to run before the change whose repaint is
        // being checked.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        return window->paints > 0;
    }
    // Draws the list into a white 240 x 120 buffer.
    QImage DrawList(CRBitmap& dc) {
        // A buffer passed in again is kept and only refilled with white. Its selected font
        // therefore carries over between calls, which the font test depends on.
        if (!dc.IsLoaded()) dc.CreateCompatible(240, 120);
        dc.FillSolidRect({0, 0, 240, 120}, platform::RGB(255, 255, 255));
        CMWnd::DrawElements(dc);
        // A deep copy, so that the returned picture stays as it is when the same buffer is drawn
        // into later.
        return dc.Image().copy();
    }
    std::unique_ptr<PaintCounter> window;
};

}  // namespace

TEST_F(ElementTest, CreateTwiceListsOnceAtTheEnd) {
    CMStatic a, b, c;
    a.Create("a", 0, {});
    b.Create("b", 0, {});
    c.Create("c", 0, {});
    a.Create("a", 0, {});
    // The second Create moves a behind c; it neither keeps the first place nor adds a second
    // entry. The list holds plain pointers to the elements.
    EXPECT_EQ(g_listMWnd, (std::list<CMWnd*>{&b, &c, &a}));
    EXPECT_EQ(a.IsListed(), 1);
    EXPECT_EQ(a.GetVisible(), 1);
}

TEST_F(ElementTest, DestroyedElementLeavesTheList) {
    CMStatic kept;
    kept.Create("kept", 0, {0, 0, 100, 30});
    {
        CMStatic gone;
        gone.Create("gone", 0, {0, 40, 100, 70});
        EXPECT_EQ(g_listMWnd.size(), 2u);
    }
    EXPECT_EQ(g_listMWnd, (std::list<CMWnd*>{&kept}));
    CRBitmap dc;
    // The kept text ends above row 30 and the destroyed one began at row 40, so ink from row 40
    // down would mean that the destroyed element was still drawn.
    EXPECT_TRUE(DiffBox(DrawList(dc), kWhite).bottom() < 40);
}

TEST_F(ElementTest, HiddenElementKeepsItsPlaceInTheOrder) {
    // Two overlapping blocks of glyphs; the later one is drawn over the earlier.
    const QFont font = TestFont(30, 900);
    // Only under is given a font. It is drawn first and over takes on the same font, so both
    // blocks cover the same pixels and the colour at their centre tells which one is on top.
    CMStatic under, over;
    under.Create("\u2588\u2588\u2588", 0, {10, 10, 200, 60});
    under.SetFont(&font);
    under.SetColor(platform::RGB(255, 0, 0));
    over.Create("\u2588\u2588\u2588", 0, {10, 10, 200, 60});
    over.SetColor(platform::RGB(0, 0, 255));
    CRBitmap dc;
    const QPoint inside = DiffBox(DrawList(dc), kWhite).center();
    EXPECT_EQ(dc.GetPixel(inside.x(), inside.y()), platform::RGB(0, 0, 255));

    over.SetVisible(0);
    // Hiding does not unlist the element. That is why showing it again puts it back on top without
    // another Create.
    EXPECT_EQ(g_listMWnd.size(), 2u);
    DrawList(dc);
    EXPECT_EQ(dc.GetPixel(inside.x(), inside.y()), platform::RGB(255, 0, 0));

    over.SetVisible(1);
    DrawList(dc);
    EXPECT_EQ(dc.GetPixel(inside.x(), inside.y()), platform::RGB(0, 0, 255));
}

TEST_F(ElementTest, RepaintRule) {
    CMStatic text;
    text.Create("x", 0, {0, 0, 50, 20});
    EXPECT_TRUE(Repainted());  // Create invalidates

    Settle();
    text.SetText("y");
    EXPECT_TRUE(Repainted());

    Settle();
    // With the flag at 0 the new text is stored but no repaint is requested. After a batch of
    // changes the caller has to set the flag back and invalidate the window itself.
    g_bRepaint = 0;
    text.SetText("batched");
    EXPECT_EQ(text.GetText(), "batched");
    EXPECT_FALSE(Repainted());
    g_bRepaint = 1;
    CMWnd::InvalidateMainWindow();
    EXPECT_TRUE(Repainted());

    Settle();
    // None of these three calls requests a repaint, the hiding included, so a hidden element's old
    // pixels stay on the window until something else repaints it.
    text.SetVisible(0);
    text.SetText("hidden");
    text.SetColor(platform::RGB(1, 2, 3));
    EXPECT_FALSE(Repainted());

    // An element that was never created is not on the list, so changing its text has nothing on
    // the window to update.
    CMStatic unlisted;
    unlisted.SetText("never created");
    EXPECT_FALSE(Repainted());
}

#if UPDATER_THREAD_CHECKS
TEST_F(ElementTest, ChangesFromAnotherThreadAreCaught) {
    // The elements belong to the window's thread; work elsewhere reaches them through it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CMStatic text;
    text.Create("", 0, {0, 0, 200, 20});
    CMProgressCtrl bar;
    bar.Create(0, {0, 30, 200, 40});
    const std::function<void()> changes[] = {
        [&] { text.SetText("file"); },
        [&] { text.SetVisible(0); },
        [&] { bar.SetPos(10); },
        [&] { (void)text.GetText(); },
    };
    // Each death test runs its statement in a child process, so the abort and any change made
    // there leave this process's elements alone. Reading the text from another thread is caught
    // too, not just writing.
    for (const auto& change : changes)
        EXPECT_DEATH(std::thread(change).join(), "called on a thread it does not belong to");
    text.SetText("window thread");  // the owner still may
    EXPECT_EQ(text.GetText(), "window thread");
    EXPECT_FALSE(window->offThread);
}
#endif

TEST_F(ElementTest, PaintComposesBackgroundThenElementsOnEveryPaint) {
    // Each row has its own green value, so a background copied to the wrong row would show up in
    // the comparison.
    for (int y = 0; y < 120; ++y)
        window->background.FillSolidRect({0, y, 240, y + 1}, platform::RGB(200, y, 100));
    const QFont font = TestFont(16);
    CMStatic text;
    text.Create("first text", DT_CENTER, {0, 10, 240, 40});
    text.SetFont(&font);
    CMProgressCtrl bar;
    bar.Create(0, {20, 80, 220, 100});
    bar.BarImage().CreateCompatible(200, 20);
    bar.BarImage().FillSolidRect({0, 0, 200, 20}, platform::RGB(0, 0, 255));
    bar.SetPos(25);

    // Repeats by hand what a paint should do, in a fresh bitmap. The text has its own font, so the
    // result does not depend on a font selected in the window's long-lived buffer.
    auto expected = [&] {
        CRBitmap dc;
        dc.CopyFrom(window->background, 0, 0, 240, 120);
        CMWnd::DrawElements(dc);
        return dc.Image().copy();
    };
    // The grab is converted to the bitmaps' own format so that the two images are compared pixel
    // for pixel.
    auto shown = [&] { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    EXPECT_EQ(shown(), expected());
    // The buffer is rebuilt from the background: nothing of the old text stays.
    text.SetText("second");
    bar.SetPos(90);
    EXPECT_EQ(shown(), expected());
}

TEST_F(ElementTest, MissingTextIsEmptyAndDrawsNothing) {
    CMStatic text;
    text.Create(nullptr, 0, {0, 0, 240, 120});
    EXPECT_EQ(text.GetText(), "");
    text.SetText("x");
    text.SetText(static_cast<const char*>(nullptr));
    EXPECT_EQ(text.GetText(), "");
    CRBitmap dc;
    EXPECT_TRUE(DiffBox(DrawList(dc), kWhite).isNull());
}

TEST_F(ElementTest, AlignmentAndClipping) {
    const QFont font = TestFont(16);
    // The rectangle is 200 px wide with its middle at (20 + 220) / 2 = 120. Its right and bottom
    // edges are exclusive, while QRect::right() is the last column inside, hence the strict
    // comparisons below.
    const platform::RECT rect{20, 30, 220, 60};
    struct AlignCase {
        const char* name;
        uint32_t format;
        const char* text;
    };
    const AlignCase cases[] = {
        {"left", DT_LEFT, "WWW"},
        {"centre", DT_CENTER, "WWW"},
        {"right", DT_RIGHT, "WWW"},
        {"left, too wide", DT_LEFT, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"},
        {"centre, too wide", DT_CENTER, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"},
        {"right, too wide", DT_RIGHT, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"},
        {"too tall", DT_LEFT, "W\nW\nW\nW\nW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMStatic text;
        text.Create(c.text, c.format, rect);
        text.SetFont(&font);
        CRBitmap dc;
        const QRect box = DiffBox(DrawList(dc), kWhite);
        ASSERT_FALSE(box.isNull());
        // Nothing outside the rectangle.
        EXPECT_GE(box.left(), rect.left);
        EXPECT_GE(box.top(), rect.top);
        EXPECT_LT(box.right(), rect.right);
        EXPECT_LT(box.bottom(), rect.bottom);
        // The first baseline lies one ascent below the top of the text, so ink above that line
        // means the first line starts at the rectangle's top, even when five lines do not fit.
        EXPECT_LT(box.top(), rect.top + QFontMetrics(font).ascent());  // top aligned
        // Text wider than the rectangle is cut at both edges or reaches both, whatever its
        // alignment, so the wide cases have to touch left and right. The tall case has 9
        // characters and is checked as ordinary left-aligned text.
        const bool wide = std::string(c.text).size() > 10;
        const int middle = (rect.left + rect.right) / 2;
        if (c.format == DT_LEFT || wide) {
            EXPECT_LE(box.left(), rect.left + 2);
        }
        if (c.format == DT_RIGHT || wide) {
            EXPECT_GE(box.right(), rect.right - 3);
        }
        if (c.format == DT_LEFT && !wide) {
            EXPECT_LT(box.right(), middle);
        }
        if (c.format == DT_RIGHT && !wide) {
            EXPECT_GT(box.left(), middle);
        }
        if (c.format == DT_CENTER && !wide) {
            // Both box edges are inclusive, so the centre needs the + 1: columns 100 to 139 are
            // centred on 120.
            EXPECT_NEAR((box.left() + box.right() + 1) / 2.0, middle, 2.0);
        }
    }
}

TEST_F(ElementTest, RectanglesOutsideTheWindowDrawNothing) {
    // (An inverted rectangle is left out: a bar draws its whole picture there.)
    const platform::RECT rects[] = {{300, 10, 400, 40},
                                    {-200, -50, -100, -10},
                                    {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                                    {INT32_MAX - 5, 0, INT32_MAX, 20},
                                    {0, INT32_MIN, 20, INT32_MIN + 30}};
    CMStatic inverted;
    inverted.Create("WWWW", 0, {50, 50, 10, 10});
    CRBitmap plain;
    EXPECT_TRUE(DiffBox(DrawList(plain), kWhite).isNull());
    // The element is still alive during the loop below and would otherwise be drawn in each of its
    // cases.
    inverted.Unlist();

    for (const platform::RECT& rect : rects) {
        SCOPED_TRACE(testing::Message()
                     << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom);
        CMStatic text;
        text.Create("WWWW", DT_RIGHT | DT_PATH_ELLIPSIS, rect);
        CMProgressCtrl bar;
        bar.Create(0, rect);
        bar.BarImage().CreateCompatible(50, 50);
        bar.BarImage().FillSolidRect({0, 0, 50, 50}, platform::RGB(0, 0, 0));
        bar.SetPos(60);
        bar.SetVertical(rect.left % 2 == 0);
        CRBitmap dc;
        const QRect box = DiffBox(DrawList(dc), kWhite);
        const bool covers = rect.left == INT32_MIN;  // the one rectangle over the whole buffer
        // The full-range rectangle contains the buffer, so ink is allowed there; for that case the
        // drawing only has to cope with a width that does not fit 32 bits.
        if (!covers) {
            EXPECT_TRUE(box.isNull());
        }
    }
}

TEST_F(ElementTest, LineBreaksAndEachLineAligned) {
    const QFont font = TestFont(14);
    // A line feed, a carriage return with line feed and a lone carriage return each have to give
    // exactly one break, or the second strip below would not hold the long line.
    for (const char* text : {"W\nWWWWWW", "W\r\nWWWWWW", "W\rWWWWWW"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        CMStatic element;
        element.Create(text, DT_RIGHT, {0, 0, 200, 100});
        element.SetFont(&font);
        CRBitmap dc;
        const QImage image = DrawList(dc);
        // The picture is cut into strips one line spacing high, so each strip holds one text line
        // and its right edge can be measured alone.
        const int line = QFontMetrics(font).lineSpacing();
        const QRect first = DiffBox(image.copy(0, 0, 200, line), kWhite);
        const QRect second = DiffBox(image.copy(0, line, 200, line), kWhite);
        ASSERT_FALSE(first.isNull());
        ASSERT_FALSE(second.isNull());
        EXPECT_NEAR(first.right(), second.right(), 2);  // both at the right edge
        EXPECT_GT(first.left(), second.left() + 20);    // the short line is short
    }
}

TEST_F(ElementTest, TransparentBackgroundAndTextColour) {
    const QFont font = TestFont(28, 900);
    CMStatic text;
    text.Create("\u2588 ab", 0, {10, 10, 230, 110});
    text.SetFont(&font);
    text.SetColor(platform::RGB(200, 30, 40));
    CRBitmap dc;
    // The buffer is prepared by hand because DrawList would paint over the stripes with white.
    dc.CreateCompatible(240, 120);
    // A background of stripes: every pixel the glyphs leave alone keeps its stripe colour.
    for (int y = 0; y < 120; ++y)
        dc.FillSolidRect({0, y, 240, y + 1}, platform::RGB(0, y * 2, 255 - y));
    const QImage before = dc.Image().copy();
    CMWnd::DrawElements(dc);
    int unchanged = 0, solid = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 240; ++x) {
            const platform::COLORREF p = dc.GetPixel(x, y);
            // Only pixels in the exact text colour count as solid; blended glyph edges count
            // neither here nor as unchanged.
            if (p == platform::RGB(200, 30, 40)) ++solid;
            if ((dc.Image().pixel(x, y) & 0xFFFFFF) == (before.pixel(x, y) & 0xFFFFFF)) ++unchanged;
        }
    EXPECT_GT(solid, 100);
    // The text rectangle covers 220 x 100 = 22000 of the 28800 pixels. Had its background been
    // filled, at most about 6800 would still match, far below the 23040 required here.
    EXPECT_GT(unchanged, 240 * 120 * 8 / 10);
}

TEST_F(ElementTest, FontCarriesOverFromEarlierElementsAndPaints) {
    const QFont big = TestFont(30, 700);
    const QRect area(0, 60, 240, 60);

    // Reference: the second text drawn in the big font explicitly.
    QImage expected;
    {
        // The inner scope takes this element off the list again, so it is not drawn into the
        // pictures compared below.
        CMStatic alone;
        alone.Create("carried", 0, {0, 60, 240, 120});
        alone.SetFont(&big);
        CRBitmap dc;
        expected = DrawList(dc).copy(area);
    }
    CMStatic first, second;
    first.Create("first", 0, {0, 0, 240, 50});
    first.SetFont(&big);
    second.Create("carried", 0, {0, 60, 240, 120});  // no font of its own
    CRBitmap dc;
    EXPECT_EQ(DrawList(dc).copy(area), expected);

    // In a later paint of the same buffer the font is still the one selected last.
    first.SetVisible(0);
    // The first element is hidden and selects nothing now, so the big font can only come from the
    // buffer, which DrawList has refilled but not recreated.
    EXPECT_EQ(DrawList(dc).copy(area), expected);

    // A fresh buffer has the default font: a different picture.
    CRBitmap fresh;
    // The first element is still hidden, so nothing selects the big font in this new buffer.
    EXPECT_NE(DrawList(fresh).copy(area), expected);
}

TEST_F(ElementTest, PathEllipsisDrawsTheShortenedPath) {
    const QFont font = TestFont(14);
    const platform::RECT rect{10, 10, 170, 40};
    CMStatic text;
    text.Create("C:\\Games\\Client\\data\\textures\\landscape.pak", DT_PATH_ELLIPSIS, rect);
    text.SetFont(&font);
    CRBitmap dc;
    const QImage drawn = DrawList(dc);

    QImage probe(1, 1, QImage::Format_RGB32);  // same kind of device as the buffer
    QPainter painter(&probe);
    painter.setFont(font);
    const QString shortened = CRBitmap::PathEllipsis(QString::fromUtf8(text.GetText().c_str()),
                                                     painter.fontMetrics(), rect.Width());
    painter.end();
    // These two checks make sure the path was really shortened; if it fitted whole, the comparison
    // below would prove nothing about the ellipsis.
    ASSERT_TRUE(shortened.endsWith("\\landscape.pak"));
    ASSERT_TRUE(shortened.contains("..."));

    // The format is cleared first so that the already shortened string is drawn as it is and not
    // shortened again.
    text.SetFormat(0);
    text.SetText(shortened.toStdString());
    EXPECT_EQ(DrawList(dc), drawn);
}

TEST(PathEllipsis, KeepsTheFileNameWhole) {
    const QFont font("DejaVu Sans", 12);
    const QFontMetrics fm(font);
    const QString path = "C:\\Program Files\\Client\\bin\\u_client.exe";
    const QString name = "\\u_client.exe";
    const int nameWidth = fm.horizontalAdvance("..." + name);
    struct EllipsisCase {
        const char* name;
        QString text;
        int width;
        QString expected;  // empty: check the shape only
    };
    // The file name is never cut: with half the width it needs, the result is still the ellipsis
    // plus the whole name and runs over the width. Without a backslash the whole text counts as
    // the name.
    const EllipsisCase cases[] = {
        {"fits", path, fm.horizontalAdvance(path), path},
        {"room for the name only", path, nameWidth, "..." + name},
        {"less room than the name", path, nameWidth / 2, "..." + name},
        {"no backslash", "u_client_with_a_long_name.exe", 20, "...u_client_with_a_long_name.exe"},
        {"shortened in the middle", path, nameWidth + fm.horizontalAdvance("C:\\Prog"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString result = CRBitmap::PathEllipsis(c.text, fm, c.width);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(result, c.expected);
            continue;
        }
        EXPECT_TRUE(result.endsWith("..." + name)) << result.toStdString();
        EXPECT_TRUE(result.startsWith("C:\\Pr")) << result.toStdString();
        EXPECT_LE(fm.horizontalAdvance(result), c.width);
        // One more character of the path would not fit.
        const QString longer = path.left(result.indexOf("...") + 1) + "..." + name;
        // The position of the ellipsis is the number of leading characters kept. If that is 7, as
        // in C:\Prog, the longer candidate keeps 8, and it has to be too wide for the result to be
        // the longest that fits.
        EXPECT_GT(fm.horizontalAdvance(longer), c.width);
    }
}

TEST(SkinFont, FromSectionValues) {
    struct FontCase {
        const char* name;
        int size, weight, italic, underline, strikeout;
    };
    const FontCase cases[] = {
        {"character height 20", -20, 0, 0, 0, 0},
        {"cell height 20", 20, 400, 0, 0, 0},
        {"cell height 12", 12, 400, 0, 0, 0},
        {"default height", 0, 0, 0, 0, 0},
        {"bold italic underlined", -14, 700, 1, 1, 0},
        {"strike-out, thin", -14, 100, 0, 0, 1},
        {"low eight bits only", -14, 900, 0x100, 0x200, 0x300},
        {"huge", -100000, 0, 0, 0, 0},
    };
    // An empty family name is the one input here that gives no font; the odd sizes and flags below
    // still give one.
    EXPECT_FALSE(CreateSkinFont("", -12, 400, 0, 0, 0).has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto font =
            CreateSkinFont("NanumGothic", c.size, c.weight, c.italic, c.underline, c.strikeout);
        ASSERT_TRUE(font.has_value());
        if (c.size < 0) {
            // The pixel size is capped, so -100000 gives 2048.
            EXPECT_EQ(font->pixelSize(), std::min(-c.size, 2048));
        }
        if (c.size > 0) {
            // A positive size is the height of the whole cell, ascent plus descent. The font may
            // fall up to 2 px short of it but must not exceed it.
            const int cell = QFontMetrics(*font).height();
            EXPECT_LE(cell, c.size);
            EXPECT_GE(cell, c.size - 2);
        }
        // Weight 0 stands for the default and has to come out as normal; other weights pass
        // through unchanged.
        EXPECT_EQ(font->weight(), c.weight == 0 ? QFont::Normal : QFont::Weight(c.weight));
        // Only the low byte decides a flag, so 0x100 reads as off although it is not zero.
        EXPECT_EQ(font->italic(), (c.italic & 0xFF) != 0);
        EXPECT_EQ(font->underline(), (c.underline & 0xFF) != 0);
        EXPECT_EQ(font->strikeOut(), (c.strikeout & 0xFF) != 0);
    }
}

/*
 * Drives a picture button with synthetic mouse, keyboard and enable events and checks which of its
 * four pictures is on screen. Each picture is one solid colour, so a single pixel grabbed from the
 * parent window tells which one was drawn, and the parent's green shows where nothing was. Make
 * has to run first in a test because it builds the window, the button and the pictures;
 * InitOwnerDraw then switches picture drawing on. After that Enter and Leave move the pointer and
 * Shown reads the result.
 */
#include "skin/CImageButton.h"

#include <QCursor>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr platform::COLORREF kNormal = platform::RGB(10, 20, 30);
constexpr platform::COLORREF kOver = platform::RGB(40, 50, 60);
constexpr platform::COLORREF kDown = platform::RGB(70, 80, 90);
constexpr platform::COLORREF kDisable = platform::RGB(100, 110, 120);
constexpr QRgb kParent = 0xFF00C000;

void Solid(CRBitmap& picture, int w, int h, platform::COLORREF colour) {
    picture.CreateCompatible(w, h);
    picture.FillSolidRect({0, 0, w, h}, colour);
}

// A parent window with one 40 x 20 button at (10, 10).
class ButtonTest : public testing::Test {
protected:
    // A picture left out by over or disable stays empty, which is how tests reach the button's
    // fallbacks. A second call destroys the old dialog together with its child button, so pointers
    // to the earlier button end here.
    void Make(bool over, bool disable, int pictureW = 40, int pictureH = 20) {
        parent = std::make_unique<QDialog>();
        parent->resize(100, 60);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(kParent));
        parent->setPalette(palette);
        parent->setAutoFillBackground(true);
        button = new CImageButton(parent.get());
        button->setGeometry(10, 10, 40, 20);
        Solid(button->NormalImage(), pictureW, pictureH, kNormal);
        if (over) Solid(button->OverImage(), pictureW, pictureH, kOver);
        Solid(button->DownImage(), pictureW, pictureH, kDown);
        if (disable) Solid(button->DisableImage(), pictureW, pictureH, kDisable);
        QCursor::setPos(3000, 3000);  // no stale pointer over the new button
        QCoreApplication::processEvents();
        parent->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
        QTest::mouseMove(parent.get(), QPoint(90, 50));  // start outside the button
    }
    // The colour the button shows at a point of its own.
    platform::COLORREF Shown(QPoint at = QPoint(5, 5)) {
        // Pending enter, leave and paint events are delivered first, so the grab sees the state
        // they lead to.
        QCoreApplication::processEvents();
        // The parent is grabbed, not the button, so its background shows through where the button
        // draws nothing. With the button at (10, 10) the default point (5, 5) is read at (15, 15).
        const QRgb p = parent->grab().toImage().pixel(button->geometry().topLeft() + at);
        return platform::RGB(uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p)));
    }
    void Enter() { QTest::mouseMove(button, QPoint(20, 10)); }
    void Leave() { QTest::mouseMove(parent.get(), QPoint(90, 50)); }

    std::unique_ptr<QDialog> parent;
    CImageButton* button = nullptr;
};

}  // namespace

TEST_F(ButtonTest, DrawsNothingBeforeInitOwnerDraw) {
    Make(true, true);
    EXPECT_EQ(button->CurrentImage(), nullptr);
    EXPECT_EQ(Shown(), platform::RGB(0, 0xC0, 0));
    button->InitOwnerDraw();
    EXPECT_EQ(button->CurrentImage(), &button->NormalImage());
    EXPECT_EQ(Shown(), kNormal);
}

TEST_F(ButtonTest, EnterMoveLeaveEnter) {
    Make(true, true);
    button->InitOwnerDraw();
    EXPECT_EQ(button->IsTracking(), 0);
    Enter();
    EXPECT_EQ(button->IsTracking(), 1);
    EXPECT_EQ(Shown(), kOver);
    QTest::mouseMove(button, QPoint(30, 12));  // further moves change nothing
    EXPECT_EQ(button->IsTracking(), 1);
    EXPECT_EQ(Shown(), kOver);
    Leave();
    EXPECT_EQ(button->IsTracking(), 0);
    EXPECT_EQ(Shown(), kNormal);
    Enter();
    EXPECT_EQ(button->IsTracking(), 1);
    EXPECT_EQ(Shown(), kOver);
}

TEST_F(ButtonTest, PressAndRelease) {
    struct PressCase {
        const char* name;
        bool over;
        platform::COLORREF afterRelease;
    };
    const PressCase cases[] = {{"with an over picture", true, kOver},
                               {"without an over picture", false, kNormal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.over, true);
        button->InitOwnerDraw();
        // The spy belongs to this round's button, as Make replaced the one before, so the count
        // starts from 0 in both cases.
        QSignalSpy clicked(button, &QPushButton::clicked);
        Enter();
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 10));
        EXPECT_EQ(Shown(), kDown);
        // The pointer is still over the button after the release, so the over picture returns, or
        // the normal one when no over picture was loaded.
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 10));
        EXPECT_EQ(Shown(), c.afterRelease);
        EXPECT_EQ(clicked.count(), 1);
    }
}

TEST_F(ButtonTest, DisabledWhileOverWithoutDisabledPicture) {
    Make(true, false);
    button->InitOwnerDraw();
    Enter();
    ASSERT_EQ(Shown(), kOver);
    // With no disabled picture to change to, the picture of the moment stays.
    button->setEnabled(false);
    EXPECT_EQ(Shown(), kOver);
    EXPECT_EQ(button->CurrentImage(), &button->OverImage());
    // Enabling goes back to the normal picture although the pointer has not left the button.
    button->setEnabled(true);
    EXPECT_EQ(Shown(), kNormal);
}

TEST_F(ButtonTest, DisabledPictureWinsOverEveryState) {
    Make(true, true);
    button->InitOwnerDraw();
    button->setEnabled(false);
    EXPECT_EQ(Shown(), kDisable);
    Enter();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(Shown(), kDisable);
    Leave();
    EXPECT_EQ(Shown(), kDisable);
    button->setEnabled(true);
    EXPECT_EQ(Shown(), kNormal);
}

TEST_F(ButtonTest, PictureDrawnAtItsOwnSizeFromTheCorner) {
    Make(true, true, 25, 30);  // narrower and taller than the button
    button->InitOwnerDraw();
    EXPECT_EQ(Shown(QPoint(0, 0)), kNormal);
    EXPECT_EQ(Shown(QPoint(24, 19)), kNormal);         // cut at the button's bottom edge
    EXPECT_EQ(Shown(QPoint(30, 5)), platform::RGB(0, 0xC0, 0));  // right of the picture: undrawn
    // The button's last row is 29 in the parent, so this reads (12, 31), where row 21 of the
    // 30-row picture would land if it were not clipped.
    const QRgb below =
        parent->grab().toImage().pixel(button->geometry().bottomLeft() + QPoint(2, 2));
    EXPECT_EQ(below & 0xFFFFFF, kParent & 0xFFFFFF);
}

TEST_F(ButtonTest, KeyboardFocusAndDefaultButtonStillWork) {
    Make(true, true);
    button->InitOwnerDraw();
    QSignalSpy clicked(button, &QPushButton::clicked);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(Shown(), kNormal);  // a keyboard press shows no pressed picture

    button->setDefault(true);
    parent->activateWindow();
    // The key goes to the dialog, which clicks its default button, so the count rises from 1 to 2.
    QTest::keyClick(parent.get(), Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 2);
}

// The windows of the GDI toolkit, under Wine: the image button's pictures as mouse messages
// and the enabled state move them, its click, what it paints; the main window's shape cut by
// the colour key, its paint of background and elements, the drag area's edges and the
// tooltips of its buttons. Messages are sent as the system sends them; pixels are read back
// through WM_PRINTCLIENT into memory DCs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "WinSkinTestUtil.h"
#include "skin_win/CWinImageButton.h"
#include "skin_win/CWinSkinFont.h"
#include "skin_win/CWinSkinWindow.h"
#include "skin_win/CWinStatic.h"

#include <commctrl.h>

namespace {

using winskintest::kKey;
using winskintest::Rgb;

constexpr platform::COLORREF kNormal = Rgb(10, 20, 30);
constexpr platform::COLORREF kOver = Rgb(40, 50, 60);
constexpr platform::COLORREF kDown = Rgb(70, 80, 90);
constexpr platform::COLORREF kDisable = Rgb(100, 110, 120);

void Solid(CWinBitmap& bitmap, int32_t width, int32_t height, platform::COLORREF colour) {
    ASSERT_TRUE(bitmap.CreateCompatible(width, height));
    bitmap.FillSolidRect({0, 0, width, height}, colour);
}

// What window paints of itself, read back at (x, y).
platform::COLORREF Painted(HWND window, int32_t width, int32_t height, int32_t x, int32_t y) {
    CWinBitmap dc;
    EXPECT_TRUE(dc.CreateCompatible(width, height));
    SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.Dc()), PRF_CLIENT);
    return dc.GetPixel(x, y);
}

LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

// A skin window whose background is a 60 x 40 plate with key-coloured corners, owning a
// button at (10, 10) and recording the commands it gets.
class WindowFixture : public testing::Test {
protected:
    void SetUp() override {
        CWinBitmap& back = window.Background();
        Solid(back, 60, 40, Rgb(200, 200, 200));
        back.FillSolidRect({0, 0, 4, 4}, kKey);
        back.FillSolidRect({56, 36, 60, 40}, kKey);
        ASSERT_TRUE(window.Create("\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8", 0, 0, kKey));
        window.SetHandler([this](UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
            if (message != WM_COMMAND) return false;
            commands.push_back(int(LOWORD(wParam)) * 10 + int(HIWORD(wParam)));
            *result = 0;
            return true;
        });
        ASSERT_TRUE(button.Create(window.Window(), 1001, {10, 10, 30, 20}));
        Solid(button.NormalImage(), 20, 10, kNormal);
        Solid(button.OverImage(), 20, 10, kOver);
        Solid(button.DownImage(), 20, 10, kDown);
        Solid(button.DisableImage(), 20, 10, kDisable);
    }

    platform::COLORREF ButtonShows() const { return Painted(button.Window(), 20, 10, 5, 5); }

    CWinSkinWindow window;
    CWinImageButton button;
    std::vector<int> commands;  // id * 10 + notification
};

TEST_F(WindowFixture, ButtonPicturesFollowTheMouseAndTheEnabledState) {
    EXPECT_EQ(button.CurrentImage(), nullptr);
    button.InitOwnerDraw();
    EXPECT_EQ(ButtonShows(), kNormal);
    const HWND b = button.Window();
    SendMessageW(b, WM_MOUSEMOVE, 0, At(3, 3));
    EXPECT_EQ(button.IsTracking(), 1);
    EXPECT_EQ(ButtonShows(), kOver);
    SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, At(3, 3));
    EXPECT_EQ(ButtonShows(), kDown);
    SendMessageW(b, WM_LBUTTONUP, 0, At(3, 3));
    EXPECT_EQ(ButtonShows(), kOver);
    EXPECT_EQ(commands, (std::vector<int>{1001 * 10 + BN_CLICKED}));
    SendMessageW(b, WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(button.IsTracking(), 0);
    EXPECT_EQ(ButtonShows(), kNormal);

    // Released outside: no click.
    SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, At(3, 3));
    SendMessageW(b, WM_LBUTTONUP, 0, At(50, 3));
    EXPECT_EQ(commands.size(), 1u);

    // Disabled: its picture, no mouse reports, no clicks; enabled again: normal.
    EnableWindow(b, FALSE);
    EXPECT_EQ(ButtonShows(), kDisable);
    SendMessageW(b, WM_MOUSEMOVE, 0, At(3, 3));
    SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, At(3, 3));
    SendMessageW(b, WM_LBUTTONUP, 0, At(3, 3));
    EXPECT_EQ(ButtonShows(), kDisable);
    EXPECT_EQ(commands.size(), 1u);
    EnableWindow(b, TRUE);
    EXPECT_EQ(ButtonShows(), kNormal);

    // Without a picture for the new state the current one stays.
    button.OverImage().Free();
    SendMessageW(b, WM_MOUSEMOVE, 0, At(3, 3));
    EXPECT_EQ(ButtonShows(), kNormal);
}

TEST_F(WindowFixture, WindowIsCutByTheKeyAndPaintsItsElements) {
    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(window.Window(), shape), ERROR);
    EXPECT_FALSE(PtInRegion(shape, 0, 0));
    EXPECT_FALSE(PtInRegion(shape, 3, 3));
    EXPECT_TRUE(PtInRegion(shape, 4, 0));
    EXPECT_TRUE(PtInRegion(shape, 30, 20));
    EXPECT_TRUE(PtInRegion(shape, 55, 39));
    EXPECT_FALSE(PtInRegion(shape, 56, 36));
    EXPECT_FALSE(PtInRegion(shape, 60, 20));
    DeleteObject(shape);
    RECT frame{};
    GetWindowRect(window.Window(), &frame);
    EXPECT_EQ(frame.right - frame.left, 60);
    EXPECT_EQ(frame.bottom - frame.top, 40);

    CWinStatic label;
    label.Create(window.Elements(), DT_LEFT, {30, 25, 60, 40});
    label.SetText("\xEA\xB0\x80\xEA\xB0\x80");  // 가가
    CWinSkinFont font;
    ASSERT_TRUE(font.Create("\xEA\xB5\xB4\xEB\xA6\xBC", -14, 700, 0, 0, 0));
    label.SetFont(font.Handle());
    CWinBitmap dc;
    ASSERT_TRUE(dc.CreateCompatible(60, 40));
    SendMessageW(window.Window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.Dc()), PRF_CLIENT);
    EXPECT_EQ(dc.GetPixel(1, 1), kKey);  // the background as it is; the region hides it
    EXPECT_EQ(dc.GetPixel(20, 30), Rgb(200, 200, 200));
    int ink = 0;
    for (int32_t y = 25; y < 40; ++y)
        for (int32_t x = 30; x < 60; ++x) ink += dc.GetPixel(x, y) == Rgb(0, 0, 0);
    EXPECT_GT(ink, 10);  // the text, black by default
}

TEST_F(WindowFixture, PressesDragOnlyInsideTheDragArea) {
    std::vector<POINT> drags;
    window.SetDragStarter([&](HWND, POINT screen) { drags.push_back(screen); });
    window.SetDragArea({0, 0, 40, 8});
    struct Case {
        int x, y;
        bool drags;
    };
    const Case cases[] = {{0, 0, true},  {39, 7, true},   {40, 0, false},
                          {0, 8, false}, {20, 30, false}, {-1, 0, false}};
    for (const Case& c : cases) {
        drags.clear();
        SendMessageW(window.Window(), WM_LBUTTONDOWN, MK_LBUTTON, At(c.x, c.y));
        EXPECT_EQ(drags.size(), c.drags ? 1u : 0u) << c.x << "," << c.y;
        EXPECT_EQ(window.InDragArea(c.x, c.y), c.drags);
    }
}

TEST_F(WindowFixture, ButtonsHaveTheirTooltips) {
    const std::string tip =
        "\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8 \xEC\x8B\x9C\xEC\x9E\x91\nclient -    ";
    ASSERT_TRUE(window.AddTooltip(button.Window(), tip));
    const HWND tips = window.Tooltips();
    ASSERT_NE(tips, nullptr);
    EXPECT_EQ(SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageW(tips, TTM_GETMAXTIPWIDTH, 0, 0), CWinSkinWindow::kTipWidth);
    wchar_t text[256] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window.Window();
    tool.uId = reinterpret_cast<UINT_PTR>(button.Window());
    tool.lpszText = text;
    SendMessageW(tips, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
    EXPECT_EQ(std::wstring(text), L"\uC5C5\uB370\uC774\uD2B8 \uC2DC\uC791\nclient -    ");
}

}  // namespace

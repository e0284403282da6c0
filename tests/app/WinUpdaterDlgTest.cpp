// The updater's Win32 view under Wine, through IUpdateView as the controller calls it: the
// built-in skin's window with its Korean texts, bars and buttons, the controls it enables,
// modal message boxes with Korean texts answered as a user would, the search for another
// running copy, the notice area's link where no HTML control is hosted, and a skin loaded from
// u_client.ini. Pixels are read back through WM_PRINTCLIENT.
#include "app/CUpdaterDlgWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CTempDir.h"
#include "TestUtil.h"
#include "WinSkinTestUtil.h"
#include "WinMessageBoxes.h"
#include "app/CProgressMeter.h"
#include "app/TimerIds.h"
#include "support/CClientConfig.h"

#include <commctrl.h>

namespace {

const std::string kTitle = "client - " + std::string(35, ' ');
const std::string kUpdating =
    "\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8\xEB\xA5\xBC "
    "\xEC\xA7\x84\xED\x96\x89\xED\x95\xA9\xEB\x8B\x88\xEB\x8B\xA4.";  // 업데이트를 진행합니다.

// The window's client area as it paints it.
void Capture(const CUpdaterDlgWin& view, CWinBitmap& into) {
    ASSERT_TRUE(into.CreateCompatible(CDefaultSkinLayout::kWidth, CDefaultSkinLayout::kHeight));
    SendMessageW(view.Window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(into.Dc()), PRF_CLIENT);
}

// Pixels in rect that differ from the background colour.
int Ink(const CWinBitmap& image, const platform::RECT& r, platform::COLORREF background) {
    int n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) n += image.GetPixel(x, y) != background;
    return n;
}

TEST(WinUpdaterDlg, ShowsTheStateTextsAndBarsTheControllerGives) {
    CUpdaterDlgWin view;
    ASSERT_TRUE(view.Create(kTitle));
    const platform::RECT state = view.Text(1).Bounds();
    CWinBitmap before;
    Capture(view, before);
    EXPECT_EQ(Ink(before, state, CDefaultSkinLayout::kBackground), 0);
    EXPECT_GT(Ink(before, view.Text(0).Bounds(), CDefaultSkinLayout::kTitleBar), 0);  // title

    view.SetStateText(kUpdating);
    ProgressDisplay d;
    d.full = ProgressBarValue{
        0,
        200,
        100,
    };
    d.worker[0] = ProgressBarValue{0, 10, 10};
    d.count = "3 / 7";
    view.ShowProgress(d);
    EXPECT_EQ(view.Text(1).Text(), kUpdating);
    EXPECT_EQ(view.Text(6).Text(), "3 / 7");  // full_file_count_text
    CWinBitmap after;
    Capture(view, after);
    EXPECT_GT(Ink(after, state, CDefaultSkinLayout::kBackground), 30);
    // The overall bar half full, worker 1's full, worker 2's empty.
    const platform::RECT full = view.Bar(0).Bounds();
    const int32_t mid = (full.top + full.bottom) / 2;
    const int32_t width = full.right - full.left;
    EXPECT_EQ(after.GetPixel(full.left + width / 2 - 1, mid), CDefaultSkinLayout::kBarFill);
    EXPECT_EQ(after.GetPixel(full.left + width / 2 + 1, mid), CDefaultSkinLayout::kBarBack);
    const platform::RECT w1 = view.Bar(1).Bounds();
    EXPECT_EQ(after.GetPixel(w1.right - 1, (w1.top + w1.bottom) / 2), CDefaultSkinLayout::kBarFill);
    const platform::RECT w2 = view.Bar(2).Bounds();
    EXPECT_EQ(after.GetPixel(w2.left, (w2.top + w2.bottom) / 2), CDefaultSkinLayout::kBarBack);
}

TEST(WinUpdaterDlg, EnablesTheCommandsAndThenClosing) {
    CUpdaterDlgWin view;
    ASSERT_TRUE(view.Create(kTitle));
    const auto enabled = [&](int id) {
        for (size_t i = 0; i < CUpdaterDlgWin::kButtonSlots.size(); ++i)
            if (CUpdaterDlgWin::kButtonSlots[i].id == id)
                return IsWindowEnabled(view.Button(i).Window()) != FALSE;
        return false;
    };
    EnableWindow(view.Button(0).Window(), FALSE);  // the X button, as a run disables it
    view.EnableControls(false);
    EXPECT_FALSE(enabled(IDC_START_BUTTON));
    EXPECT_FALSE(enabled(IDC_OPTION_BUTTON));
    EXPECT_FALSE(enabled(IDC_FILE_CHECK_BUTTON));
    EXPECT_TRUE(enabled(IDC_HOMEPAGE_BUTTON));
    EXPECT_TRUE(enabled(IDCANCEL_BUTTON));
    view.EnableControls(true);
    EXPECT_TRUE(enabled(IDC_START_BUTTON));
    EXPECT_TRUE(enabled(IDC_X_BUTTON));
}

TEST(WinUpdaterDlg, EveryButtonHasItsTooltip) {
    CUpdaterDlgWin view;
    ASSERT_TRUE(view.Create(kTitle));
    ASSERT_NE(view.Tooltips(), nullptr);
    EXPECT_EQ(SendMessageW(view.Tooltips(), TTM_GETTOOLCOUNT, 0, 0), 6);
    for (size_t i = 0; i < CUpdaterDlgWin::kButtonSlots.size(); ++i) {
        wchar_t text[256] = {};
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = view.Window();
        tool.uId = reinterpret_cast<UINT_PTR>(view.Button(i).Window());
        tool.lpszText = text;
        SendMessageW(view.Tooltips(), TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
        const std::wstring tip = text;
        if (CUpdaterDlgWin::kButtonSlots[i].id == IDC_START_BUTTON)  // 시작\n<title>(을)를 ...
            EXPECT_EQ(tip.substr(0, 3 + kTitle.size()),
                      L"\uC2DC\uC791\n" + std::wstring(kTitle.begin(), kTitle.end()));
        else
            EXPECT_GT(tip.size(), 4u) << CUpdaterDlgWin::kButtonSlots[i].section;
    }
}

// A title of this process's own: the search for a box covers every process.
std::string OwnTitle() { return "client " + std::to_string(GetCurrentProcessId()) + " - "; }

TEST(WinUpdaterDlg, MessageBoxesShowTheKoreanTextAndGiveTheAnswer) {
    CUpdaterDlgWin view;
    const std::string title = OwnTitle();
    ASSERT_TRUE(view.Create(title));
    const std::wstring caption(title.begin(), title.end());  // ASCII
    {
        BoxAnswerer answer(caption, IDCANCEL);
        EXPECT_EQ(view.ShowMessage(kUpdating, true), IDCANCEL);
        EXPECT_EQ(answer.Text(), L"\uC5C5\uB370\uC774\uD2B8\uB97C \uC9C4\uD589\uD569\uB2C8\uB2E4.");
    }
    {
        BoxAnswerer answer(caption, IDOK);
        EXPECT_EQ(view.ShowMessage("second line\r\nhere", false), IDOK);
        EXPECT_EQ(answer.Text(), L"second line\r\nhere");
    }
}

TEST(WinUpdaterDlg, FindsTheOtherCopyNeverItselfAndCloseEndsTheLoop) {
    // The other tests' windows run beside these.
    const std::string title = OwnTitle();
    CUpdaterDlgWin first;
    ASSERT_TRUE(first.Create(title));
    CUpdaterDlgWin second;
    ASSERT_TRUE(second.Create(title));
    const uint64_t other = second.FindOtherInstance();
    EXPECT_EQ(other, uint64_t(reinterpret_cast<uintptr_t>(first.Window())));
    second.ActivateOtherInstance(other);  // no crash on a hidden window
    // Renamed: the first copy's own search does not find the second.
    EXPECT_EQ(first.FindOtherInstance(), 0u);

    second.Close();
    second.Close();  // once
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_FALSE(IsWindowVisible(second.Window()));
}

}  // namespace

namespace {

using winskintest::Rgb;
constexpr platform::COLORREF kBlue = Rgb(0, 0, 255);

// A 200 x 150 skin: the key everywhere, the window part (40, 30, 100 x 80) blue but for its
// top-left 10 x 10 corner, two button pictures above it and the bar's two pictures below.
platform::COLORREF SkinPixel(int32_t x, int32_t y) {
    if (y < 12 && x < 30) return Rgb(10, 20, 30);
    if (y < 12 && x < 60) return Rgb(40, 50, 60);
    if (y >= 120 && y < 126 && x < 80) return Rgb(70, 80, 90);   // bar trough
    if (y >= 130 && y < 136 && x < 80) return Rgb(200, 210, 0);  // bar
    const bool window = x >= 40 && x < 140 && y >= 30 && y < 110;
    return window && !(x < 50 && y < 40) ? kBlue : winskintest::kKey;
}

const char kSkinConfig[] = R"([main]
name=client
image_name=skin.bmp
main_image=(40,30,100,80)
frame_pos=0 0 100 20
trans_color=(255,0,255)
[font10]
name=Malgun Gothic
size=-14
weight=700
[title_text]
show=1
pos=(5,5,90,14)
align=CENTER
font=font10
color=(255,255,255)
[state_text]
show=0
[current_file_name_1_text]
show=1
pos=(5,20,90,12)
align=right
[start_button]
show=1
pos=(10,60,30,12)
image_normal=(0,0,30,12)
image_over=(30,0,30,12)
image_down=(0,0,30,12)
[option_button]
show=0
[full_progress]
show=1
pos=(10,45,80,6)
image_back=(0,120,80,6)
image_bar=(0,130,80,6)
)";

class WinSkinConfigTest : public ::testing::Test {
protected:
    CTempDir dir{"u_winskin"};

    void Load(CUpdaterDlgWin& view, const std::string& name) {
        const std::string path = dir / name;
        view.SetSkin(path, CClientConfig(path).ReadMainSection());
    }
};

platform::RECT ChildRect(HWND parent, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

TEST_F(WinSkinConfigTest, TheConfiguredSkinGivesShapeFontsAndElements) {
    testutil::WriteFile(dir / "skin.bmp", winskintest::Bmp24(200, 150, &SkinPixel));
    testutil::WriteFile(dir / "u_client.ini", kSkinConfig);
    CUpdaterDlgWin view;
    Load(view, "u_client.ini");
    ASSERT_TRUE(view.Create(kTitle));
    EXPECT_FALSE(view.UsesDefaultSkin());
    RECT client{};
    GetClientRect(view.Window(), &client);
    EXPECT_EQ(client.right, 100);
    EXPECT_EQ(client.bottom, 80);
    // In the middle of the work area.
    RECT area{}, placed{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    GetWindowRect(view.Window(), &placed);
    EXPECT_LE(std::abs((placed.left + placed.right) - (area.left + area.right)), 1);
    EXPECT_LE(std::abs((placed.top + placed.bottom) - (area.top + area.bottom)), 1);
    // The shape: the window part without its keyed corner.
    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(view.Window(), shape), ERROR);
    EXPECT_FALSE(PtInRegion(shape, 5, 5));
    EXPECT_TRUE(PtInRegion(shape, 15, 5));
    EXPECT_TRUE(PtInRegion(shape, 99, 79));
    DeleteObject(shape);

    EXPECT_NE(view.Font(9), nullptr);
    EXPECT_EQ(view.Font(0), nullptr);  // no font1 section, no built-in slot
    EXPECT_EQ(view.Text(0).Bounds(), (platform::RECT{5, 5, 95, 19}));
    EXPECT_EQ(view.Text(0).Format(), uint32_t(DT_CENTER));
    EXPECT_FALSE(view.Text(1).Visible());
    EXPECT_EQ(view.Text(2).Format(), uint32_t(DT_PATH_ELLIPSIS | DT_RIGHT));
    EXPECT_FALSE(view.Text(3).Visible());  // no section

    CWinImageButton& start = view.Button(5);
    ASSERT_EQ(CUpdaterDlgWin::kButtonSlots[5].id, IDC_START_BUTTON);
    EXPECT_EQ(ChildRect(view.Window(), start.Window()), (platform::RECT{10, 60, 40, 72}));
    EXPECT_EQ(start.NormalImage().GetPixel(0, 0), Rgb(10, 20, 30));
    EXPECT_EQ(start.OverImage().GetPixel(29, 11), Rgb(40, 50, 60));
    EXPECT_FALSE(IsWindowVisible(view.Button(3).Window()));  // option_button show=0

    // Painted: the background, the bar's picture over its first half.
    ProgressDisplay d;
    d.full = ProgressBarValue{0, 80, 40};
    view.ShowProgress(d);
    CWinBitmap shot;
    ASSERT_TRUE(shot.CreateCompatible(100, 80));
    SendMessageW(view.Window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Dc()), PRF_CLIENT);
    EXPECT_EQ(shot.GetPixel(50, 75), kBlue);
    EXPECT_EQ(shot.GetPixel(12, 47), Rgb(200, 210, 0));
    EXPECT_EQ(shot.GetPixel(49, 47), Rgb(200, 210, 0));
    EXPECT_EQ(shot.GetPixel(51, 47), kBlue);
}

TEST_F(WinSkinConfigTest, WithoutASkinImageTheBuiltInSkinStandsIn) {
    // No file; an image that is not a BMP; no image_name, with sections the built-in layout
    // does not read; a skin image cut to nothing or to more than a window can be.
    testutil::WriteFile(dir / "skin.bmp", "GIF89a not a bitmap");
    testutil::WriteFile(dir / "gif.ini", "[main]\nimage_name=skin.bmp\nmain_image=(0,0,9,9)\n");
    testutil::WriteFile(dir / "plain.ini", "[main]\nname=demo\n[state_text]\nshow=0\n");
    // A skin that loads, cut beyond itself or beyond any window's size.
    testutil::WriteFile(dir / "real.bmp", winskintest::Bmp24(200, 150, &SkinPixel));
    testutil::WriteFile(
        dir / "outside.ini",
        "[main]\nimage_name=real.bmp\nmain_image=(0,0,0,0)\n[state_text]\nshow=0\n");
    testutil::WriteFile(dir / "huge.ini",
                        "[main]\nimage_name=real.bmp\nmain_image=(0,0,100000,2000000000)\n");
    const CDefaultSkinLayout layout(false);
    for (const char* name : {"missing.ini", "gif.ini", "plain.ini", "outside.ini", "huge.ini"}) {
        CUpdaterDlgWin view;
        Load(view, name);
        ASSERT_TRUE(view.Create(kTitle)) << name;
        EXPECT_TRUE(view.UsesDefaultSkin()) << name;
        RECT client{};
        GetClientRect(view.Window(), &client);
        EXPECT_EQ(client.right, CDefaultSkinLayout::kWidth) << name;
        EXPECT_EQ(client.bottom, CDefaultSkinLayout::kHeight) << name;
        EXPECT_TRUE(view.Text(1).Visible()) << name;
        EXPECT_EQ(view.Text(1).Bounds(), layout.Text("state_text").pos) << name;
        EXPECT_NE(view.Font(0), nullptr) << name;
    }
}

namespace {

// Dispatches this thread's messages until done() (bounded: 10 s).
bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace

TEST(WinUpdaterDlg, TheNoticeAreaOffersThePageAddressAsALink) {
    const std::string url = "http://127.0.0.1:1/notice.html";
    // As the windowed updater makes it with notice_show=1.
    CUpdaterDlgWin view(true);
    std::vector<std::string> opened;
    view.SetOpener([&](const std::string& address) { opened.push_back(address); });
    view.SetNoticeUrl(url);
    ASSERT_TRUE(view.Create(kTitle));
    view.SetTimer(TIMER_ID_NOTICE, 50);
    const CWinStatic& link = view.NoticeLink();
    ASSERT_TRUE(link.Listed());
    EXPECT_TRUE(link.Text().empty());  // until the notice timer
    ASSERT_TRUE(PumpUntil([&] { return !view.IsTimerActive(TIMER_ID_NOTICE); }));
    EXPECT_EQ(link.Text(), url);

    // Drawn inside the notice area, above the texts the notice moved down.
    const platform::RECT r = link.Bounds();
    EXPECT_LT(r.bottom, view.Text(1).Bounds().top);
    CWinBitmap shot;
    ASSERT_TRUE(
        shot.CreateCompatible(CDefaultSkinLayout::kWidth,
                              CDefaultSkinLayout::kHeight + CDefaultSkinLayout::kNoticeHeight));
    SendMessageW(view.Window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Dc()), PRF_CLIENT);
    int ink = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            ink += shot.GetPixel(x, y) == CDefaultSkinLayout::kBarFill;
    EXPECT_GT(ink, 30);

    // A click beside the link opens nothing, one on it opens the page.
    SendMessageW(view.Window(), WM_LBUTTONUP, 0, MAKELPARAM(r.left + 5, r.bottom + 60));
    EXPECT_TRUE(opened.empty());
    SendMessageW(view.Window(), WM_LBUTTONUP, 0,
                 MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    EXPECT_EQ(opened, std::vector<std::string>{url});
}

TEST(WinUpdaterDlg, TheWindowMenuHoldsMinimiseCloseAndAbout) {
    CUpdaterDlgWin view;
    std::vector<int> commands;
    view.SetCommandHandler([&](int id) { commands.push_back(id); });
    ASSERT_TRUE(view.Create(OwnTitle()));
    HMENU menu = GetSystemMenu(view.Window(), FALSE);
    ASSERT_NE(menu, nullptr);
    const struct {
        UINT id;
        const wchar_t* text;
    } want[] = {{SC_MINIMIZE, L"\uCD5C\uC18C\uD654(&N)"},
                {SC_CLOSE, L"\uB2EB\uAE30(&C)"},
                {0, L""},
                {IDM_ABOUTBOX, L"Updater \uC815\uBCF4(&A)..."}};
    ASSERT_EQ(GetMenuItemCount(menu), 4);
    for (int i = 0; i < 4; ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(menu, UINT(i), text, 64, MF_BYPOSITION);
        EXPECT_EQ(GetMenuItemID(menu, i), want[i].id) << i;
        EXPECT_EQ(std::wstring(text), want[i].text) << i;
    }
    // Close asks as the close buttons do; About shows its box.
    SendMessageW(view.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(commands, std::vector<int>{IDCANCEL_BUTTON});
    BoxAnswerer answer(L"Updater \uC815\uBCF4", IDOK);
    SendMessageW(view.Window(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    EXPECT_EQ(answer.Text(), L"Updater 1.0 - PelmorUpdate\n .\n .");
}

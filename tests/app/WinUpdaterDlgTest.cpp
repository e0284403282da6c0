// The updater's Win32 view under Wine, through IUpdateView as the controller calls it: the
// built-in skin's window with its Korean texts, bars and buttons, the controls it enables,
// modal message boxes with Korean texts answered as a user would, and the search for another
// running copy. Pixels are read back through WM_PRINTCLIENT.
#include "app/CUpdaterDlgWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <chrono>
#include <string>
#include <thread>

#include "app/CProgressMeter.h"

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

// The message of a message box: its longest static text (the icon's is empty).
std::wstring BoxText(HWND box) {
    std::wstring best;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM found) -> BOOL {
            wchar_t name[16] = {}, text[512] = {};
            GetClassNameW(child, name, 16);
            GetWindowTextW(child, text, 512);
            auto& longest = *reinterpret_cast<std::wstring*>(found);
            if (_wcsicmp(name, L"Static") == 0 && wcslen(text) > longest.size()) longest = text;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&best));
    return best;
}

// Answers the next message box titled caption (every process's boxes are searched) with
// button once its message is there, and keeps the message.
class BoxAnswerer {
public:
    BoxAnswerer(const std::wstring& caption, int button)
        : m_thread([this, caption, button] {
              const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (std::chrono::steady_clock::now() < end) {
                  HWND box = FindWindowW(L"#32770", caption.c_str());
                  const std::wstring text = box ? BoxText(box) : std::wstring();
                  if (!text.empty()) {
                      m_text = text;
                      PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~BoxAnswerer() {
        if (m_thread.joinable()) m_thread.join();
    }
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    std::wstring Text() {
        m_thread.join();
        return m_text;
    }

private:
    std::wstring m_text;
    std::thread m_thread;
};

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

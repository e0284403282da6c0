// The built-in skin's layout and colours, free of any toolkit: where its elements stand,
// which sections they answer for, and where their pictures lie in the skin image. Each
// toolkit draws the image from it (CDefaultSkin over Qt, CWinDefaultSkin over GDI).
//
// One skin image holds the window's background at (0, 0) and, below it, the pictures of the
// buttons (one row of four state pictures per button: normal, mouse over, pressed, disabled)
// and then the bars' pictures (the back, then the fill).
//
// Layout (window client coordinates, 420 wide): a title bar (the drag area) with the title
// and the X button; the notice view below it when notice_show is 1 (the window grows by
// its height); the state text; per worker its file name, speed and bar; the overall bar;
// item count, transferred size and overall speed; the remaining time; the file check,
// homepage, option, cancel and start buttons. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Types.h"
#include "support/ClientConfigTypes.h"

class CDefaultSkinLayout {
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 300;
    static constexpr int kNoticeHeight = 150;  // added with the notice view
    // Colours of the drawing, for tests that look at its pixels. (platform::RGB) in parentheses:
    // windows.h's RGB macro may be defined where this header is read.
    static constexpr platform::COLORREF kBackground = (platform::RGB)(0x24, 0x2b, 0x38);
    static constexpr platform::COLORREF kTitleBar = (platform::RGB)(0x18, 0x1d, 0x26);
    static constexpr platform::COLORREF kBarBack = (platform::RGB)(0x10, 0x14, 0x1b);
    static constexpr platform::COLORREF kBarFill = (platform::RGB)(0x3d, 0x9b, 0xe9);
    static constexpr platform::COLORREF kButtonFace = (platform::RGB)(0x3a, 0x44, 0x55);
    static constexpr platform::COLORREF kStartFace = (platform::RGB)(0x2f, 0x80, 0xd0);
    static constexpr platform::COLORREF kTransparent =
        (platform::RGB)(0xff, 0x00, 0xff);  // cut from the shape
    static constexpr platform::COLORREF kText = (platform::RGB)(0xe8, 0xec, 0xf2);
    static constexpr platform::COLORREF kDim = (platform::RGB)(0x9a, 0xa6, 0xb8);
    static constexpr int kTitleBarHeight = 34;
    static constexpr int kCornerRadius = 8;
    static constexpr int kFullBarH = 14;
    static constexpr int kButtonRow = 34;  // height of a button's row of pictures

    // A button of the skin: its section, place (before the notice shift; the X button stays
    // in the title bar), label (UTF-8) and face colour.
    struct ButtonSpec {
        const char* section;
        platform::RECT pos;
        const char* label;
        platform::COLORREF face;
    };
    static constexpr size_t kButtonCount = 6;
    static const ButtonSpec& ButtonAt(size_t i);
    // The bars' sections, in drawing order.
    static constexpr const char* kBars[3] = {"full_progress", "current_1_progress",
                                             "current_2_progress"};

    explicit CDefaultSkinLayout(bool notice) : m_notice(notice) {}

    platform::RECT MainImage() const { return {0, 0, kWidth, Height()}; }
    platform::RECT FramePos() const { return {0, 0, kWidth - 36, 34}; }
    platform::RECT NoticePos() const { return {12, 42, kWidth - 12, 42 + kNoticeHeight - 12}; }
    int Height() const { return kHeight + (m_notice ? kNoticeHeight : 0); }
    bool Notice() const { return m_notice; }

    // The sections of the layout, by the configuration's section names; an unknown name
    // gives a hidden element.
    TextSection Text(const std::string& section) const;
    ButtonSection Button(const std::string& section) const;
    ProgressSection Bar(const std::string& section) const;

    // Where in the skin image: the picture of button i in state (0 normal, 1 over, 2 pressed,
    // 3 disabled); the first row of the bars' pictures; the image's whole height.
    platform::RECT ButtonPicture(size_t i, int state) const;
    int BarPicturesTop() const { return Height() + int(kButtonCount) * kButtonRow; }
    int ImageHeight() const { return BarPicturesTop() + 2 * (kFullBarH + 2); }
    // The remaining time's label, drawn into the background left of its text.
    platform::RECT RemainLabel() const;
    static constexpr const char* kRemainLabel = "남은 시간";

private:
    int Shift() const { return m_notice ? kNoticeHeight : 0; }

    bool m_notice;
};

/*
 * Answers layout questions from two constant tables, one for texts and one for buttons, and a few
 * bar constants, all given as if no notice view were shown. Text, Button and Bar match a section
 * name and add Shift() to the window position of what lies below the title bar. Picture rectangles
 * start from Height() instead, so they stay below the background in the skin image when the notice
 * makes it taller.
 */
#include "skin/CDefaultSkinLayout.h"

#include <array>

namespace {

constexpr int W = CDefaultSkinLayout::kWidth;

// Turns a place and a size into edges: R(12, 44, 396, 18) gives {12, 44, 408, 62}.
platform::RECT R(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

struct TextSpec {
    const char* section;
    platform::RECT pos;  // before the notice shift
    TextAlign align;
    int font;
    platform::COLORREF color;
};

using ButtonSpec = CDefaultSkinLayout::ButtonSpec;
constexpr platform::COLORREF kText = CDefaultSkinLayout::kText;
constexpr platform::COLORREF kDim = CDefaultSkinLayout::kDim;

const std::array<TextSpec, 10> kTexts = {{
    {"title_text", R(12, 9, 300, 18), TextAlign::Left, 1, kText},
    {"state_text", R(12, 44, W - 24, 18), TextAlign::Left, 1, kText},
    {"current_file_name_1_text", R(12, 72, 300, 16), TextAlign::Left, 0, kDim},
    {"current_speed_1_text", R(312, 72, W - 324, 16), TextAlign::Right, 0, kDim},
    {"current_file_name_2_text", R(12, 108, 300, 16), TextAlign::Left, 0, kDim},
    {"current_speed_2_text", R(312, 108, W - 324, 16), TextAlign::Right, 0, kDim},
    {"full_file_count_text", R(12, 170, 110, 16), TextAlign::Left, 0, kText},
    {"full_file_size_text", R(122, 170, 176, 16), TextAlign::Center, 0, kText},
    {"full_speed_text", R(298, 170, W - 310, 16), TextAlign::Right, 0, kText},
    {"full_remain_time_text", R(84, 192, W - 96, 16), TextAlign::Left, 0, kText},
}};

// Bars: before the notice shift.
constexpr int kBarWorker1Y = 90, kBarWorker2Y = 126, kBarFullY = 150;
// Must stay within kFullBarH, because the worker bars are cut from the same two picture strips as
// the overall bar.
constexpr int kWorkerBarH = 8;

// A button's index here is also its row of pictures in the skin image. Widths must stay within W /
// 4 = 105 and heights within kButtonRow = 34, or neighbouring pictures overlap; the widest button
// now is 90.
const std::array<ButtonSpec, CDefaultSkinLayout::kButtonCount> kButtons = {{
    {"x_button", R(W - 32, 6, 24, 22), "X", CDefaultSkinLayout::kTitleBar},
    {"file_check_button", R(12, 250, 78, 32), "파일 검사", CDefaultSkinLayout::kButtonFace},
    {"homepage_button", R(96, 250, 78, 32), "홈페이지", CDefaultSkinLayout::kButtonFace},
    {"option_button", R(180, 250, 60, 32), "옵션", CDefaultSkinLayout::kButtonFace},
    {"cancel_button", R(246, 250, 66, 32), "취소", CDefaultSkinLayout::kButtonFace},
    {"start_button", R(318, 250, W - 330, 32), "시작", CDefaultSkinLayout::kStartFace},
}};

}  // namespace

// i must be below kButtonCount; it is not checked.
const CDefaultSkinLayout::ButtonSpec& CDefaultSkinLayout::ButtonAt(size_t i) { return kButtons[i]; }

// State picks the column and i the row. Without the notice, button 2 in state 1 lies at x = 105, y
// = 300 + 2 * 34 = 368.
platform::RECT CDefaultSkinLayout::ButtonPicture(size_t i, int state) const {
    const platform::RECT& pos = kButtons[i].pos;
    const int w = pos.right - pos.left, h = pos.bottom - pos.top;
    return R(state * (W / 4), Height() + int(i) * kButtonRow, w, h);
}

platform::RECT CDefaultSkinLayout::RemainLabel() const { return R(12, 192 + Shift(), 70, 16); }

TextSection CDefaultSkinLayout::Text(const std::string& section) const {
    TextSection s;
    for (const TextSpec& t : kTexts) {
        if (section != t.section) continue;
        // The title stays in the title bar above the notice; state_text, for one, moves from top
        // 44 to 194 when the notice is shown.
        const int dy = section == "title_text" ? 0 : Shift();
        s.show = true;
        s.pos = {t.pos.left, t.pos.top + dy, t.pos.right, t.pos.bottom + dy};
        s.align = t.align;
        s.fontSlot = t.font;
        s.color = t.color;
    }
    return s;
}

ButtonSection CDefaultSkinLayout::Button(const std::string& section) const {
    ButtonSection s;
    for (size_t i = 0; i < kButtons.size(); ++i) {
        const ButtonSpec& b = kButtons[i];
        if (section != b.section) continue;
        const int dy = section == "x_button" ? 0 : Shift();
        s.show = true;
        s.pos = {b.pos.left, b.pos.top + dy, b.pos.right, b.pos.bottom + dy};
        s.imageNormal = ButtonPicture(i, 0);
        s.imageOver = ButtonPicture(i, 1);
        s.imageDown = ButtonPicture(i, 2);
        s.imageDisable = ButtonPicture(i, 3);
        s.hasDisable = true;
    }
    return s;
}

ProgressSection CDefaultSkinLayout::Bar(const std::string& section) const {
    ProgressSection s;
    const int pictures = BarPicturesTop();
    int y = 0, h = 0;
    if (section == "full_progress") {
        y = kBarFullY, h = kFullBarH;
    } else if (section == "current_1_progress") {
        y = kBarWorker1Y, h = kWorkerBarH;
    } else if (section == "current_2_progress") {
        y = kBarWorker2Y, h = kWorkerBarH;
    } else {
        // An unknown name leaves before show is set, so the section keeps its defaults.
        return s;
    }
    s.show = true;
    s.pos = R(12, y + Shift(), W - 24, h);
    s.imageBack = R(0, pictures, W - 24, h);
    // The fill strip starts kFullBarH + 2 = 16 below the back strip for the 8-pixel worker bars
    // too: at 520 after 504 without the notice.
    s.imageBar = R(0, pictures + kFullBarH + 2, W - 24, h);
    return s;
}

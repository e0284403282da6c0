/*
 * Paints a single image with the window's background at its top, four pictures for each button and
 * two strips for the bars. Draw first fills the image with the colour key and then paints one
 * layer over another, so the order of its steps matters. Places and colours come from the
 * inherited layout; small helpers turn them into GDI fills and frames.
 */
#include "skin_win/CWinDefaultSkin.h"

#include <algorithm>

namespace {

// COLORREF scaled by percent per channel (brighter above 100), as a lighter or darker face.
COLORREF Scale(platform::COLORREF c, int percent) {
    // Multiplies before dividing and caps at 255: 200 at 130 percent gives 260, so 255, and 200 at
    // 80 percent gives 160.
    const auto channel = [percent](uint32_t v) {
        return std::min<uint32_t>(255, v * uint32_t(percent) / 100);
    };
    return COLORREF(channel(c & 0xFF) | (channel((c >> 8) & 0xFF) << 8) |
                    (channel((c >> 16) & 0xFF) << 16));
}

void Fill(HDC dc, const platform::RECT& r, platform::COLORREF colour) {
    const RECT rect{r.left, r.top, r.right, r.bottom};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void Frame(HDC dc, const platform::RECT& r, platform::COLORREF colour) {
    const RECT rect{r.left, r.top, r.right, r.bottom};
    HBRUSH brush = CreateSolidBrush(colour);
    FrameRect(dc, &rect, brush);
    DeleteObject(brush);
}

platform::RECT Rect(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

}  // namespace

CWinDefaultSkin::CWinDefaultSkin(bool notice) : CDefaultSkinLayout(notice) {
    m_normal.Create(kFace, -12, 400, 0, 0, 0);
    m_bold.Create(kFace, -13, 700, 0, 0, 0);
}

bool CWinDefaultSkin::Draw(CWinBitmap& skin) const {
    if (!skin.CreateCompatible(kWidth, ImageHeight())) return false;
    // Pixels that nothing below paints must hold the colour key, not the black of a new image.
    skin.FillSolidRect({0, 0, kWidth, ImageHeight()}, kTransparent);
    HDC dc = skin.Dc();

    // The background: rounded corners cut away (the transparent colour stays there).
    HRGN body =
        CreateRoundRectRgn(0, 0, kWidth + 1, Height() + 1, 2 * kCornerRadius, 2 * kCornerRadius);
    HBRUSH back = CreateSolidBrush(kBackground);
    FillRgn(dc, body, back);
    DeleteObject(back);
    // The title bar is a plain rectangle; the clip keeps it out of the cut corners.
    SelectClipRgn(dc, body);
    Fill(dc, Rect(0, 0, kWidth, kTitleBarHeight), kTitleBar);
    Fill(dc, Rect(0, kTitleBarHeight, kWidth, 1), kBarFill);
    // The clip would otherwise cut off all later drawing outside the body. GDI clips with a copy,
    // so the region can be deleted.
    SelectClipRgn(dc, nullptr);
    DeleteObject(body);

    skin.SelectFont(Font(0));
    skin.SetTextColor(kDim);
    skin.DrawString(kRemainLabel, RemainLabel(), DT_LEFT);
    // The bars draw only their filled part: their empty troughs are the background's.
    for (const char* bar : kBars) Fill(dc, Bar(bar).pos, kBarBack);
    if (Notice()) {
        const platform::RECT n = NoticePos();
        Fill(dc, {n.left - 1, n.top - 1, n.right + 1, n.bottom + 1}, kBarBack);
    }

    // Button pictures: normal, mouse over, pressed, disabled.
    for (size_t i = 0; i < kButtonCount; ++i) {
        const ButtonSpec& b = ButtonAt(i);
        for (int state = 0; state < 4; ++state) {
            const platform::RECT r = ButtonPicture(i, state);
            platform::COLORREF face = b.face;
            platform::COLORREF text = kText;
            if (state == 1) face = Scale(face, 125);
            if (state == 2) face = Scale(face, 80);
            if (state == 3) {
                // A disabled button drops its own face for the common one. In whole numbers the
                // percentages are 71 here and 76 for the text.
                face = Scale(kButtonFace, 100 * 100 / 140);
                text = Scale(kDim, 100 * 100 / 130);
            }
            Fill(dc, r, face);
            // Tests the button's own face, not the scaled one, so a button in the title bar's
            // colour stays frameless in each state.
            if (b.face != kTitleBar) Frame(dc, r, Scale(face, 130));
            skin.SelectFont(Font(state == 3 ? 0 : 1));
            skin.SetTextColor(text);
            // Centred in the picture: the label's height from the font, one pixel lower pressed.
            TEXTMETRICW tm{};
            // GetTextMetricsW measures the font selected in the DC, so the label's font goes in
            // just for the call.
            HGDIOBJ old = SelectObject(dc, Font(state == 3 ? 0 : 1));
            GetTextMetricsW(dc, &tm);
            SelectObject(dc, old);
            // A picture 24 pixels high and a font of 15 give (24 - 15) / 2 = 4 rows above the
            // label, 5 when pressed.
            const int top =
                r.top + (r.bottom - r.top - int(tm.tmHeight)) / 2 + (state == 2 ? 1 : 0);
            skin.DrawString(b.label, {r.left, top, r.right, r.bottom}, DT_CENTER);
        }
    }

    // Bar pictures: the back, the fill with a lighter top line.
    const int pictures = BarPicturesTop();
    Fill(dc, Rect(0, pictures, kWidth - 24, kFullBarH), kBarBack);
    Fill(dc, Rect(0, pictures + kFullBarH + 2, kWidth - 24, kFullBarH), kBarFill);
    Fill(dc, Rect(0, pictures + kFullBarH + 2, kWidth - 24, 1), Scale(kBarFill, 130));
    // GDI may queue drawing; the flush finishes it before the pixels are read directly.
    GdiFlush();
    return true;
}

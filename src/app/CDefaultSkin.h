// The skin the window wears when u_client.ini names no skin image or the image cannot be
// loaded: drawn at start-up in code (no file to lose), in the same form as a skin file, so
// the loader applies it as it applies any skin. One skin image holds the window's
// background at (0, 0) and, below it, the pictures of the buttons and bars; the sections
// of the elements come from a layout of its own (the configuration's element sections are
// not read with it).
//
// Layout (window client coordinates, 420 wide): a title bar (the drag area) with the title
// and the X button; the notice view below it when notice_show is 1 (the window grows by
// its height); the state text; per worker its file name, speed and bar; the overall bar;
// item count, transferred size and overall speed; the remaining time; the file check,
// homepage, option, cancel and start buttons.
//
// Threads: the window's thread (it paints with the toolkit's fonts).
#pragma once

#include <QFont>
#include <string>

#include "platform/Types.h"
#include "support/ClientConfigTypes.h"

class CRBitmap;

class CDefaultSkin {
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 300;
    static constexpr int kNoticeHeight = 150;  // added with the notice view
    // Colours of the drawing, for tests that look at its pixels.
    static constexpr platform::COLORREF kBackground = platform::RGB(0x24, 0x2b, 0x38);
    static constexpr platform::COLORREF kTitleBar = platform::RGB(0x18, 0x1d, 0x26);
    static constexpr platform::COLORREF kBarBack = platform::RGB(0x10, 0x14, 0x1b);
    static constexpr platform::COLORREF kBarFill = platform::RGB(0x3d, 0x9b, 0xe9);
    static constexpr platform::COLORREF kButtonFace = platform::RGB(0x3a, 0x44, 0x55);
    static constexpr platform::COLORREF kStartFace = platform::RGB(0x2f, 0x80, 0xd0);
    static constexpr platform::COLORREF kTransparent =
        platform::RGB(0xff, 0x00, 0xff);  // cut from the shape

    explicit CDefaultSkin(bool notice);

    // Draws the skin image (background and pictures) into skin. False when it cannot be
    // made (no memory).
    bool Draw(CRBitmap& skin) const;

    platform::RECT MainImage() const { return {0, 0, kWidth, Height()}; }
    platform::RECT FramePos() const { return {0, 0, kWidth - 36, 34}; }
    platform::RECT NoticePos() const { return {12, 42, kWidth - 12, 42 + kNoticeHeight - 12}; }
    int Height() const { return kHeight + (m_notice ? kNoticeHeight : 0); }

    // The sections of the layout, by the configuration's section names; an unknown name
    // gives a hidden element.
    TextSection Text(const std::string& section) const;
    ButtonSection Button(const std::string& section) const;
    ProgressSection Bar(const std::string& section) const;

    // The fonts the texts name: slot 0 the normal, slot 1 the bold one.
    static QFont Font(int slot);

private:
    int Shift() const { return m_notice ? kNoticeHeight : 0; }

    bool m_notice;
};

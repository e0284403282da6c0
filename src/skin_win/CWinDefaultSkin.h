// The built-in skin drawn with GDI: the image of CDefaultSkinLayout (background with its
// rounded corners in the colour key, the button pictures in their four states, the bars'
// pictures) for the Windows window, as CDefaultSkin draws it with Qt, and its two fonts.
//
// Thread: the window's thread. Owns its fonts.
#pragma once

#include "skin/CDefaultSkinLayout.h"
#include "skin_win/CWinBitmap.h"
#include "skin_win/CWinSkinFont.h"

class CWinDefaultSkin : public CDefaultSkinLayout {
public:
    // The face of its texts (Korean; CWinSkinFont falls back to another face with Hangul).
    static constexpr const char* kFace = "Malgun Gothic";

    explicit CWinDefaultSkin(bool notice);

    // Draws the skin image into skin. False when it cannot be made (no memory).
    bool Draw(CWinBitmap& skin) const;

    // The fonts the texts name: slot 0 the normal, slot 1 the bold one (null when GDI made
    // none).
    HFONT Font(int slot) const { return slot == 1 ? m_bold.Handle() : m_normal.Handle(); }

private:
    CWinSkinFont m_normal;
    CWinSkinFont m_bold;
};

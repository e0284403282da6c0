// A font of the skin's font sections on Windows, as CreateFontW makes it: height negative =
// character height in pixels, positive = cell height, 0 = default; weight on the 100-900
// scale, 0 = normal; italic, underline and strike-out set when the low eight bits of the value
// are non-zero. A face the system lacks (a Korean skin's 굴림 or 돋움 on a system without them)
// falls back to a face that has Hangul, so the window's Korean texts never show as boxes.
//
// Thread: any (GDI objects are not bound to a thread); owns its HFONT.
#pragma once

#include <string>

#include "platform/Types.h"

// After the portable headers: its macros would rewrite their declarations.
#include <windows.h>

class CWinSkinFont {
public:
    // Faces tried, in order, when the asked face is missing or has no Hangul.
    static const wchar_t* const kHangulFaces[];

    CWinSkinFont() = default;
    ~CWinSkinFont();
    CWinSkinFont(const CWinSkinFont&) = delete;
    CWinSkinFont& operator=(const CWinSkinFont&) = delete;

    // False (no font) for an empty face name (UTF-8) or when GDI makes none.
    bool Create(const std::string& face, int height, int weight, int italic, int underline,
                int strikeout);
    HFONT Handle() const { return m_font; }
    // The face GDI chose (UTF-8); empty without a font.
    std::string ChosenFace() const;

private:
    HFONT m_font = nullptr;
};

// Whether font has a glyph for every character of text (UTF-8), by GetGlyphIndicesW.
bool FontHasGlyphs(HFONT font, const std::string& text);

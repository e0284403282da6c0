/*
 * Makes one GDI font and tries to get one that can show Hangul. Create asks for the wanted face,
 * checks what GDI really chose, and then goes through other faces until one has the sample's
 * glyphs. Each trial font is either kept in m_font or deleted, and the destructor deletes the one
 * kept.
 */
#include "skin_win/CWinSkinFont.h"

#include "platform/WinText_win.h"

#include <algorithm>
#include <cwchar>
#include <vector>

// Tried in this order; the null ends the loop in Create.
const wchar_t* const CWinSkinFont::kHangulFaces[] = {L"\uAD74\uB9BC",  // 굴림
                                                     L"\uB3CB\uC6C0",  // 돋움
                                                     L"Malgun Gothic", L"Gulim", L"Dotum",
                                                     L"NanumGothic",   nullptr};

namespace {

// One Hangul syllable and a jamo-free word the window shows (업데이트).
const char kHangulSample[] = "\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8";

// GDI gives a font even for a name it does not have, so the name is read back from a DC, where the
// real choice shows.
std::wstring FaceOf(HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return {};
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    DeleteDC(dc);
    return face;
}

HFONT Make(LOGFONTW lf, const wchar_t* face, BYTE charset) {
    lf.lfCharSet = charset;
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    // wcsncpy adds no terminator when it fills all 31 characters it may copy.
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return CreateFontIndirectW(&lf);
}

}  // namespace

bool FontHasGlyphs(HFONT font, const std::string& text) {
    const std::wstring wide = platform::win::Widen(text);
    if (!font || wide.empty()) return false;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return false;
    HGDIOBJ old = SelectObject(dc, font);
    std::vector<WORD> glyphs(wide.size());
    // The flag makes missing characters come back as 0xFFFF. On failure n is GDI_ERROR, which does
    // not equal the length, so the answer is false.
    const DWORD n = GetGlyphIndicesW(dc, wide.c_str(), int(wide.size()), glyphs.data(),
                                     GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    DeleteDC(dc);
    return n == wide.size() &&
           std::none_of(glyphs.begin(), glyphs.end(), [](WORD g) { return g == 0xFFFF; });
}

CWinSkinFont::~CWinSkinFont() {
    if (m_font) DeleteObject(m_font);
}

bool CWinSkinFont::Create(const std::string& face, int height, int weight, int italic,
                          int underline, int strikeout) {
    // Handles given out before become invalid here, even if no new font can be made.
    if (m_font) DeleteObject(m_font);
    m_font = nullptr;
    if (face.empty()) return false;
    // Sizes past any screen are capped, as on Linux.
    constexpr int kMaxPixels = 2048;
    LOGFONTW lf{};
    lf.lfHeight = std::clamp(height, -kMaxPixels, kMaxPixels);
    // 0 and below become FW_NORMAL (400); 1500 becomes 1000.
    lf.lfWeight = weight > 0 ? std::clamp(weight, 1, 1000) : FW_NORMAL;
    // Only the low byte counts: 1 turns the style on, 256 leaves it off.
    lf.lfItalic = (italic & 0xFF) != 0;
    lf.lfUnderline = (underline & 0xFF) != 0;
    lf.lfStrikeOut = (strikeout & 0xFF) != 0;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    const std::wstring wanted = platform::win::Widen(face);

    // The face as asked when the system has it (its own font linking covers Hangul), or the
    // one it substitutes when that has Hangul.
    HFONT font = Make(lf, wanted.c_str(), DEFAULT_CHARSET);
    if (font && (_wcsicmp(FaceOf(font).c_str(), wanted.c_str()) == 0 ||
                 FontHasGlyphs(font, kHangulSample))) {
        m_font = font;
        return true;
    }
    // Missing: the same name for Hangul, then the faces known to have it; the first font made
    // stays when none has Hangul.
    HFONT fallback = font;
    // Takes over the candidate. On a match the fallback is deleted; otherwise the first font made
    // stays as the fallback and the others are deleted, so no more than one font is left.
    const auto tryFont = [&](HFONT candidate) {
        if (!candidate) return false;
        if (FontHasGlyphs(candidate, kHangulSample)) {
            if (fallback) DeleteObject(fallback);
            m_font = candidate;
            return true;
        }
        if (!fallback)
            fallback = candidate;
        else
            DeleteObject(candidate);
        return false;
    };
    if (tryFont(Make(lf, wanted.c_str(), HANGUL_CHARSET))) return true;
    for (const wchar_t* const* f = kHangulFaces; *f; ++f)
        if (tryFont(Make(lf, *f, HANGUL_CHARSET))) return true;
    // Reached when no face has the sample; null if GDI made no font at all.
    m_font = fallback;
    return m_font != nullptr;
}

std::string CWinSkinFont::ChosenFace() const {
    return m_font ? platform::win::Narrow(FaceOf(m_font)) : std::string();
}

/*
 * Reads an initialisation file and turns its text values into numbers, colours, rectangles and
 * filled section structures. Every read passes through Lookup, which records it and converts the
 * value to UTF-8. Missing colours and rectangles get a default text that runs through the same
 * parser as a real value. The section readers only combine these reads, and their order shows in
 * the trace.
 */
#include "support/CClientConfig.h"

#include <cstdlib>

#include "support/PathUtils.h"
#include "support/TextCodec.h"
#include "support/TextUtils.h"

namespace {
// atoi without its undefined overflow: leading blanks, a sign, digits, wrapping at 32 bits.
int32_t AtoI(const std::string& s) {
    // The blanks are the space and the codes 9 to 13, \t to \r. A text of blanks alone leaves an
    // empty view to parse.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    return platform::ProfileParseInt(std::string_view(s).substr(i));
}
}  // namespace

// Reload's result is dropped here, so a caller that must know whether the file was there calls
// Reload itself.
CClientConfig::CClientConfig(const std::string& path) { Reload(path); }

bool CClientConfig::Reload(const std::string& path) {
    m_path = path;
    return m_profile.Load(NormalizePath(path));
}

bool CClientConfig::Lookup(const std::string& section, const std::string& key,
                           std::string& value) const {
    // Recorded before the search, so missing keys appear in the trace too.
    if (m_trace) m_trace->push_back(section + "/" + key);
    if (!m_profile.Lookup(section, key, value)) return false;
    // A Korean system writes the file in its code page: every user gets the same UTF-8 text
    // for the title, the window search, the store key and what is drawn.
    value = Utf8FromUtf8OrCp949(value);
    return true;
}

std::string CClientConfig::ReadString(const std::string& section, const std::string& key,
                                      const std::string& def) const {
    std::string value;
    if (Lookup(section, key, value)) return value;
    // The default is cut to the same length limit as a value from the file.
    return def.size() > platform::kProfileValueMax ? def.substr(0, platform::kProfileValueMax)
                                                   : def;
}

int32_t CClientConfig::ReadInt(const std::string& section, const std::string& key,
                               int32_t def) const {
    std::string value;
    // A key that is present but empty also gives def, whereas ReadString returns the empty text
    // for it.
    if (!Lookup(section, key, value) || value.empty()) return def;
    return platform::ProfileParseInt(value);
}

platform::COLORREF CClientConfig::ParseColor(const std::string& text) {
    std::vector<std::string> t;
    if (Tokenize(t, text, kConfigValueDelimiters) < 3) return 0;
    // The cast keeps the low eight bits: 300 becomes 44 and -1 becomes 255. Tokens after the third
    // are ignored.
    return platform::RGB(uint8_t(AtoI(t[0])), uint8_t(AtoI(t[1])), uint8_t(AtoI(t[2])));
}

platform::RECT CClientConfig::ParseRect(const std::string& text) {
    std::vector<std::string> t;
    const int n = Tokenize(t, text, kConfigValueDelimiters);
    platform::RECT rc;
    if (n < 2) return rc;
    rc.left = AtoI(t[0]);
    rc.top = AtoI(t[1]);
    rc.right = rc.left;
    rc.bottom = rc.top;
    if (n >= 4) {
        // Adds width and height to the corner: 10, 20, 100, 50 gives right 110 and bottom 70. The
        // sums are unsigned because huge values from the file would overflow a signed addition,
        // which is undefined.
        rc.right = int32_t(uint32_t(rc.left) + uint32_t(AtoI(t[2])));
        rc.bottom = int32_t(uint32_t(rc.top) + uint32_t(AtoI(t[3])));
    }
    return rc;
}

int CClientConfig::ParseFontSlot(const std::string& text) {
    // Keeps substr(4) within the text, as it throws when the start lies past the end.
    if (text.size() < 5) return 0;
    // The first four characters are skipped unchecked. "font3" gives slot 2 and "font10" slot 9,
    // while "font0" and "font11" fall back to slot 0.
    const int32_t n = AtoI(text.substr(4));
    return n >= 1 && n <= 10 ? int(n - 1) : 0;
}

// An empty or unknown word means left.
TextAlign CClientConfig::ParseAlign(const std::string& text) {
    if (EqualNoCase(text, "right")) return TextAlign::Right;
    if (EqualNoCase(text, "center")) return TextAlign::Center;
    return TextAlign::Left;
}

platform::COLORREF CClientConfig::ReadColor(const std::string& section,
                                            const std::string& key) const {
    return ParseColor(ReadString(section, key, "(0,0,0)"));
}

void CClientConfig::ReadRect(const std::string& section, const std::string& key,
                             platform::RECT& rc) const {
    // Overwrites rc completely, even when the key is missing, so a caller cannot preset its own
    // default there.
    rc = ParseRect(ReadString(section, key, "(0,0,0,0)"));
}

TextSection CClientConfig::ReadTextSection(const std::string& section) const {
    TextSection s;
    s.show = ReadInt(section, "show", 0) != 0;
    // A hidden section keeps the structure's defaults in its other fields, and none of its other
    // keys is looked up.
    if (!s.show) return s;
    ReadRect(section, "pos", s.pos);
    s.alignText = ReadString(section, "align", "");
    s.align = ParseAlign(s.alignText);
    s.fontSlot = ParseFontSlot(ReadString(section, "font", ""));
    s.color = ReadColor(section, "color");
    return s;
}

ButtonSection CClientConfig::ReadButtonSection(const std::string& section) const {
    ButtonSection s;
    s.show = ReadInt(section, "show", 0) != 0;
    if (!s.show) return s;
    ReadRect(section, "pos", s.pos);
    ReadRect(section, "image_normal", s.imageNormal);
    ReadRect(section, "image_over", s.imageOver);
    ReadRect(section, "image_down", s.imageDown);
    ReadRect(section, "image_disable", s.imageDisable);
    // A missing image_disable reads as an empty rectangle and counts as no image. A negative
    // height still counts as one, a negative width does not.
    s.hasDisable = s.imageDisable.Width() > 0 && s.imageDisable.Height() != 0;
    return s;
}

ProgressSection CClientConfig::ReadProgressSection(const std::string& section) const {
    ProgressSection s;
    s.show = ReadInt(section, "show", 0) != 0;
    if (!s.show) return s;
    ReadRect(section, "pos", s.pos);
    ReadRect(section, "image_back", s.imageBack);
    ReadRect(section, "image_bar", s.imageBar);
    // Only exactly 1 means vertical, while show takes any non-zero number.
    s.vertical = ReadInt(section, "vertical", 0) == 1;
    return s;
}

FontSection CClientConfig::ReadFontSection(int n) const {
    FontSection f;
    // Sections count from 1 and slots from 0: the text "font3" gives slot 2, whose section is read
    // with n = 3.
    const std::string section = "font" + std::to_string(n);
    f.name = ReadString(section, "name", "");
    if (f.name.empty()) return f;
    f.size = ReadInt(section, "size", 0);
    f.weight = ReadInt(section, "weight", 0);
    // Only the low eight bits count, so 256 reads as off and -1 as on.
    f.italic = (ReadInt(section, "italic", 0) & 0xFF) != 0;
    f.underline = (ReadInt(section, "underline", 0) & 0xFF) != 0;
    f.strikeout = (ReadInt(section, "strikeout", 0) & 0xFF) != 0;
    return f;
}

MainSection CClientConfig::ReadMainSection() const {
    static const char kMain[] = "main";
    MainSection m;
    m.updateUrl = ReadString(kMain, "update_url", "");
    m.updateUrl2 = ReadString(kMain, "update_url_2", "");
    m.updateName = ReadString(kMain, "update_name", "");
    m.name = ReadString(kMain, "name", "client");
    m.imageName = ReadString(kMain, "image_name", "");
    ReadRect(kMain, "main_image", m.mainImage);
    ReadRect(kMain, "frame_pos", m.framePos);
    m.autoStart = ReadInt(kMain, "auto_start", 0);
    m.startClose = ReadInt(kMain, "start_close", 0);
    m.autoClose = ReadInt(kMain, "auto_close", 0);
    m.noupdateNoshow = ReadInt(kMain, "noupdate_noshow", 0);
    m.retryCount = ReadInt(kMain, "retry_count", 0);
    m.retryDelay = ReadInt(kMain, "retry_delay", 0);
    m.transColor = ReadColor(kMain, "trans_color");
    m.noticeShow = ReadInt(kMain, "notice_show", 0);
    // For any other value the notice's address and place are neither looked up nor set.
    if (m.noticeShow == 1) {
        m.noticeUrl = ReadString(kMain, "notice_url", "");
        ReadRect(kMain, "notice_pos", m.noticePos);
    }
    m.publicKey = ReadString(kMain, "public_key", "");
    m.publicKey2 = ReadString(kMain, "public_key_2", "");
    m.maxSpeed = ReadInt(kMain, "max_speed", 0);
    return m;
}

// Reader of the client configuration "u_client.ini" with the initialisation-file rules.
// The file is parsed once on construction (or Reload); a missing file reads as empty, so
// every value takes its default. Keys meant to be read at each use (app_name, app_param,
// option_name, option_param, homepage) should be read from a freshly constructed object.
// Values are UTF-8: one that is not valid UTF-8 is read as code page 949 (see
// Utf8FromUtf8OrCp949). Lookups are const and thread-safe; Reload is not concurrent with
// lookups. Never throws.
#pragma once

#include <string>
#include <vector>

#include "platform/CProfile.h"
#include "platform/Types.h"
#include "support/ClientConfigTypes.h"

// Delimiters of colour and rectangle values.
inline constexpr const char* kConfigValueDelimiters = " (),\r\t\n";

class CClientConfig {
public:
    CClientConfig() = default;
    explicit CClientConfig(const std::string& path);

    // Parses path again (a missing file gives an empty configuration); false when missing.
    bool Reload(const std::string& path);
    const std::string& GetPath() const { return m_path; }

    // At most 1023 bytes as written in the file (a value converted from code page 949 may be
    // longer in UTF-8); missing key: def.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def = "") const;
    // Missing key: def; else the leading decimal number, 0 when there is none.
    int32_t ReadInt(const std::string& section, const std::string& key, int32_t def = 0) const;
    // Default "(0,0,0)"; three or more tokens: atoi of each cut to 8 bits, else black.
    platform::COLORREF ReadColor(const std::string& section, const std::string& key) const;
    // Default "(0,0,0,0)"; x, y, width, height. Two or three tokens set left/top with
    // right = left, bottom = top; fewer than two give the empty rectangle at 0,0.
    void ReadRect(const std::string& section, const std::string& key, platform::RECT& rc) const;

    // Section readers; each reads its keys in the documented order and honours "show 0
    // reads nothing else" (and, for fonts, an empty name).
    TextSection ReadTextSection(const std::string& section) const;
    ButtonSection ReadButtonSection(const std::string& section) const;
    ProgressSection ReadProgressSection(const std::string& section) const;
    // n from 1 to 10: section "font<n>".
    FontSection ReadFontSection(int n) const;
    MainSection ReadMainSection() const;

    // Records "section/key" of every lookup into trace (null stops). For tests.
    void SetReadTrace(std::vector<std::string>* trace) { m_trace = trace; }

    // The pure value rules, usable on any text.
    static platform::COLORREF ParseColor(const std::string& text);
    static platform::RECT ParseRect(const std::string& text);
    // "font<N>": characters from the fifth on as atoi N; slot N-1 when 0-9, else 0.
    static int ParseFontSlot(const std::string& text);
    static TextAlign ParseAlign(const std::string& text);

private:
    bool Lookup(const std::string& section, const std::string& key, std::string& value) const;

    std::string m_path;
    platform::CProfile m_profile;
    std::vector<std::string>* m_trace = nullptr;
};

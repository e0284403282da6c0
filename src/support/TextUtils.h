// Small text helpers shared by the support library: ASCII case folding and blank trimming.
// Bytes outside ASCII are compared and kept as they are.
#pragma once

#include <string>
#include <string_view>

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// text without the blanks (space, tab, CR, LF, VT, FF) at both ends.
inline std::string TrimBlanks(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t b = text.find_first_not_of(blanks);
    if (b == std::string_view::npos) return std::string();
    return std::string(text.substr(b, text.find_last_not_of(blanks) - b + 1));
}

// Small text helpers: ASCII case folding, prefixes, blank trimming and printf-style
// formatting. Bytes outside ASCII are compared and kept as they are. Header only.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Whether text begins with prefix, ASCII letters compared without case.
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// text without the blanks (space, tab, CR, LF, VT, FF) at both ends.
inline std::string TrimBlanks(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t b = text.find_first_not_of(blanks);
    if (b == std::string_view::npos) return std::string();
    return std::string(text.substr(b, text.find_last_not_of(blanks) - b + 1));
}

// printf-style formatting into a string of any length; empty when the format fails.
template <typename... A>
std::string Format(const char* fmt, A... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return {};
    std::string s(size_t(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), fmt, args...);
    s.resize(size_t(n));
    return s;
}

namespace text_utils_detail {
inline const char* StrErrorResult(const char* result, const char*) { return result; }  // GNU
inline const char* StrErrorResult(int result, const char* buffer) {                    // POSIX
    return result == 0 ? buffer : "Unknown error";
}
}  // namespace text_utils_detail

// The message of an errno value. Unlike strerror, safe on any thread.
inline std::string ErrnoText(int err) {
    char buffer[256] = {};
#ifdef _WIN32
    return strerror_s(buffer, sizeof buffer, err) == 0 ? buffer : "Unknown error";
#else
    return text_utils_detail::StrErrorResult(strerror_r(err, buffer, sizeof buffer), buffer);
#endif
}

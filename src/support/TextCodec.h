// Text from files that a Korean system may have written in its code page (949, the Unified
// Hangul Code) rather than in UTF-8, the text of this system.
#pragma once

#include <string>
#include <string_view>

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// text read as code page 949 (glibc's iconv "CP949" on Linux, the system's code page 949 on
// Windows), in UTF-8. A byte that starts no valid
// character of that code page becomes U+FFFD and the conversion goes on after it, so the
// result is always valid UTF-8 and the same bytes always give the same text. Any thread.
std::string Cp949ToUtf8(std::string_view text);

// text itself when it is valid UTF-8, otherwise Cp949ToUtf8(text).
std::string Utf8FromUtf8OrCp949(std::string_view text);

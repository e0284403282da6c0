// UTF-8 for the tool's output: reading code points (an invalid byte is one replacement
// character, so nothing is ever cut inside a character) and their terminal width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kReplacementChar = 0xFFFD;

// The code point at text[at]; advances at past it. A byte that does not begin a well-formed
// sequence (overlong, surrogate, above U+10FFFF, cut short) is U+FFFD and advances by one.
inline uint32_t NextCodePoint(const std::string& text, size_t& at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int extra = 0;
    uint32_t cp = lead;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07, least = 0x10000;
    } else if (lead >= 0x80) {
        ++at;
        return kReplacementChar;
    }
    if (extra == 0) {
        ++at;
        return cp;
    }
    if (at + size_t(extra) >= text.size()) {
        ++at;
        return kReplacementChar;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned char c = byte(at + size_t(i));
        if ((c & 0xC0) != 0x80) {
            ++at;
            return kReplacementChar;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++at;
        return kReplacementChar;
    }
    at += size_t(extra) + 1;
    return cp;
}

// Terminal columns of a code point: 2 for Hangul and the other East Asian wide ranges, else 1.
inline int CodePointColumns(uint32_t cp) {
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
                      (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                      (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
                      (cp >= 0xA960 && cp <= 0xA97F) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
                      (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
                      (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) ||
                      (cp >= 0x20000 && cp <= 0x3FFFD);
    return wide ? 2 : 1;
}

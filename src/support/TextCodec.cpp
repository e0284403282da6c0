/*
 * Decides whether bytes are UTF-8 by walking them one sequence at a time, and falls back to code
 * page 949 for the whole text when a single sequence is malformed.
 */
#include "support/TextCodec.h"

namespace {

// Length of the valid UTF-8 sequence at text[pos], 0 when there is none.
size_t SequenceLength(std::string_view text, size_t pos) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = at(pos);
    if (b < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        // Only the second byte's range depends on the lead byte: ED A0 80 would be the surrogate
        // U+D800 and fails because A0 is above 9F.
        if (b == 0xE0) lo = 0xA0;  // overlong
        if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;  // overlong
        if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise run past a cut sequence.
    if (pos + len > text.size()) return 0;
    if (at(pos + 1) < lo || at(pos + 1) > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if ((at(pos + i) & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = SequenceLength(text, pos);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string Utf8FromUtf8OrCp949(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    return Cp949ToUtf8(text);
}

#include "support/TextCodec.h"

#include <errno.h>
#include <iconv.h>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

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
        if (b == 0xE0) lo = 0xA0;  // overlong
        if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;  // overlong
        if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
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

std::string Cp949ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 2 + 4);
    // One descriptor per call: a descriptor holds state and is not shared between threads.
    iconv_t cd = iconv_open("UTF-8", "CP949");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open reports failure as (iconv_t)-1
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter only ASCII is certain.
        for (char c : text) {
            if (static_cast<unsigned char>(c) < 0x80)
                out += c;
            else
                out += kReplacement;
        }
        return out;
    }
    char buffer[256];
    size_t pos = 0;
    while (pos < text.size()) {
        char* in = const_cast<char*>(text.data() + pos);
        size_t inLeft = text.size() - pos;
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        const int error = errno;
        out.append(buffer, size_t(dst - buffer));
        pos = text.size() - inLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (error == E2BIG) continue;
        // EILSEQ (no character of the code page) or EINVAL (cut at the end): one byte is
        // replaced and the rest read on, so a stray byte cannot swallow the one after it.
        out += kReplacement;
        ++pos;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

std::string Utf8FromUtf8OrCp949(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    return Cp949ToUtf8(text);
}

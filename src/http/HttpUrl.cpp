/*
 * Supplies a missing scheme and escapes paths, byte by byte and without parsing either.
 */
#include "http/HttpUrl.h"

#include "support/TextUtils.h"

std::string MakeFullUrl(const std::string& url) {
    if (StartsWithNoCase(url, "http")) return url;
    return "http://" + url;
}

std::string EscapeObjectPath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // Unsigned, so that bytes from 0x80 compare above 0x7F and index hex within 0..15: 0xE9 gives
    // "%E9".
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7F || c == '#') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Cp949ToUtf8 over the system's code page 949 (MultiByteToWideChar), which is there whatever
// the ANSI code page is. Text that converts whole takes one call; otherwise each character is
// converted alone, so an invalid byte becomes U+FFFD and the next byte is read on, as iconv's
// conversion on Linux does.
#include "support/TextCodec.h"

#include <climits>

#include <windows.h>

namespace {

constexpr UINT kCp949 = 949;
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The UTF-8 of bytes as code page 949; false when they hold an invalid sequence.
bool Convert(std::string_view bytes, std::string& out) {
    if (bytes.empty()) return true;
    if (bytes.size() > size_t(INT_MAX / 2)) return false;
    const int n = MultiByteToWideChar(kCp949, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                                      nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(kCp949, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), wide.data(),
                        n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return false;
    const size_t at = out.size();
    out.resize(at + size_t(m));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data() + at, m, nullptr, nullptr);
    return true;
}

}  // namespace

std::string Cp949ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 2 + 4);
    if (Convert(text, out)) return out;
    out.clear();
    for (size_t pos = 0; pos < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out += char(b);
            ++pos;
            continue;
        }
        // A lead byte and its trail byte make one character, or the lead byte is replaced.
        if (pos + 1 < text.size() && Convert(text.substr(pos, 2), out)) {
            pos += 2;
            continue;
        }
        out += kReplacement;
        ++pos;
    }
    return out;
}

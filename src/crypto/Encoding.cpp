#include "crypto/Encoding.h"

#include <openssl/evp.h>

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string Base64Encode(const void* data, size_t size) {
    if (size == 0) return {};
    if (size > (1u << 30)) return {};
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  static_cast<const unsigned char*>(data), int(size));
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>& out, size_t maxBytes) {
    out.clear();
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    const size_t length = end - begin;
    if (length == 0 || length % 4 != 0 || length / 4 * 3 > maxBytes + 2) return false;
    // EVP_DecodeBlock skips blanks inside and accepts a few other forms; allow the alphabet
    // and trailing padding only.
    size_t padding = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
        } else if (!alphabet || padding) {
            return false;
        }
    }
    if (padding > 2) return false;
    std::vector<uint8_t> buffer(length / 4 * 3);
    const int n = EVP_DecodeBlock(
        buffer.data(), reinterpret_cast<const unsigned char*>(&text[begin]), int(length));
    if (n < 0 || size_t(n) != buffer.size()) return false;
    buffer.resize(buffer.size() - padding);  // EVP_DecodeBlock counts the padding as zeros
    if (buffer.size() > maxBytes) return false;
    out = std::move(buffer);
    return true;
}

std::string HexEncode(const void* data, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string s;
    s.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

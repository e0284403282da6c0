#include "crypto/Encoding.h"

#include <algorithm>

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character (checked by the caller).
uint32_t Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return uint32_t(c - 'A');
    if (c >= 'a' && c <= 'z') return uint32_t(c - 'a' + 26);
    if (c >= '0' && c <= '9') return uint32_t(c - '0' + 52);
    return c == '+' ? 62u : 63u;
}
}  // namespace

// Our own coder rather than a crypto library's, so both builds share it: it is plain text
// work, and the checks below already fix what it accepts.
std::string Base64Encode(const void* data, size_t size) {
    if (size == 0) return {};
    if (size > (1u << 30)) return {};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(4 * ((size + 2) / 3));
    for (size_t i = 0; i < size; i += 3) {
        const size_t n = std::min<size_t>(3, size - i);
        uint32_t v = uint32_t(p[i]) << 16;
        if (n > 1) v |= uint32_t(p[i + 1]) << 8;
        if (n > 2) v |= p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>& out, size_t maxBytes) {
    out.clear();
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    const size_t length = end - begin;
    if (length == 0 || length % 4 != 0 || length / 4 * 3 > maxBytes + 2) return false;
    // The alphabet and trailing padding only.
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
    std::vector<uint8_t> buffer;
    buffer.reserve(length / 4 * 3);
    for (size_t i = begin; i < end; i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = (v << 6) | (text[i + k] == '=' ? 0u : Sextet(text[i + k]));
        buffer.push_back(uint8_t(v >> 16));
        buffer.push_back(uint8_t(v >> 8));
        buffer.push_back(uint8_t(v));
    }
    buffer.resize(buffer.size() - padding);  // the padding stands for no bytes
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

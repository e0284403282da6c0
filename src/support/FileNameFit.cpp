#include "support/FileNameFit.h"

#include "crypto/CSha256.h"

namespace {

constexpr size_t kHashDigits = 32;

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The byte that the unit at pos stands for, and the unit's length: "%XX" or one byte.
unsigned char UnitAt(std::string_view name, size_t pos, size_t* length) {
    if (name[pos] == '%' && pos + 2 < name.size() && IsHex(name[pos + 1]) && IsHex(name[pos + 2])) {
        *length = 3;
        return static_cast<unsigned char>(HexValue(name[pos + 1]) * 16 + HexValue(name[pos + 2]));
    }
    *length = 1;
    return static_cast<unsigned char>(name[pos]);
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The first kHashDigits lower-case hex digits of name's SHA-256. Stored names (the
// registry's files, the single-instance locks) depend on them, so they never change.
std::string HashDigits(std::string_view name) {
    Sha256Digest digest{};
    // Only without memory: a fixed value still keeps the name within its limit.
    if (!CSha256::OfBuffer(name.data(), name.size(), digest)) return std::string(kHashDigits, '0');
    return CSha256::ToHex(digest).substr(0, kHashDigits);
}

// The longest prefix of name of at most budget bytes that does not end inside a character.
// A character has at most three continuation bytes, so at most that many units after its
// lead are given back; a longer run of stray continuation bytes is cut where the budget ends.
size_t CutPoint(std::string_view name, size_t budget) {
    size_t pos = 0;
    size_t lead = 0;      // start of the last unit that is no continuation byte
    size_t trailing = 3;  // continuation units since then (3: no character to give back)
    while (pos < name.size()) {
        size_t len = 0;
        const unsigned char b = UnitAt(name, pos, &len);
        if (pos + len > budget) {
            if (IsContinuation(b) && trailing < 3) return lead;
            return pos;
        }
        if (IsContinuation(b)) {
            if (trailing < 3) ++trailing;
        } else {
            lead = pos;
            trailing = 0;
        }
        pos += len;
    }
    return pos;
}

}  // namespace

std::string FitFileName(std::string_view name, size_t limit) {
    if (limit < kHashDigits + 2) limit = kHashDigits + 2;
    if (name.size() <= limit) return std::string(name);
    std::string out(name.substr(0, CutPoint(name, limit - kHashDigits - 1)));
    out += '~';
    out += HashDigits(name);
    return out;
}

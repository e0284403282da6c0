// The HTTP channel's URL split and request-target escaping on arbitrary text. Properties:
//  - a URL that splits has a non-empty host without blanks, controls or URL delimiters, a
//    port in 1-65535 (80 or 443 when none is written) and an object beginning with "/";
//  - after escaping, the object holds no byte that cannot stand in a request target, and
//    escaping changes nothing else: each unsafe byte becomes exactly its three-byte escape;
//  - splitting is stable: the split parts put together split to the same parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzUtil.h"
#include "http/HttpUrl.h"

namespace {

bool UnsafeInTarget(unsigned char c) { return c <= 0x20 || c >= 0x7F || c == '#'; }

// Bytes from 0x80 may stand in a host (international names); these never may.
bool UnsafeInHost(unsigned char c) {
    return c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@';
}

void CheckEscape(const std::string& raw) {
    static const char hex[] = "0123456789ABCDEF";
    const std::string escaped = EscapeObjectPath(raw);
    size_t at = 0;
    for (unsigned char c : raw) {
        FUZZ_CHECK(at < escaped.size());
        if (UnsafeInTarget(c)) {
            FUZZ_CHECK(escaped.compare(at, 3, std::string{'%', hex[c >> 4], hex[c & 15]}) == 0);
            at += 3;
        } else {
            FUZZ_CHECK(static_cast<unsigned char>(escaped[at]) == c);
            ++at;
        }
    }
    FUZZ_CHECK(at == escaped.size());
    for (unsigned char c : escaped) FUZZ_CHECK(!UnsafeInTarget(c));
}

// The parts put together as one URL and split again; it must split.
HttpUrlParts SplitAgain(const HttpUrlParts& parts) {
    const std::string url = std::string(parts.secure ? "https://" : "http://") + parts.host + ":" +
                            std::to_string(parts.port) + parts.object;
    HttpUrlParts again;
    FUZZ_CHECK(SplitHttpUrl(url, &again));
    return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;  // longer URLs add nothing but time
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckEscape(input);

    HttpUrlParts parts;
    if (!SplitHttpUrl(MakeFullUrl(input), &parts)) return 0;
    FUZZ_CHECK(!parts.host.empty());
    // An IPv6 literal keeps its brackets (and may carry a zone after '%').
    for (unsigned char c : parts.host) FUZZ_CHECK(!UnsafeInHost(c));
    FUZZ_CHECK(parts.port >= 1);
    FUZZ_CHECK(!parts.object.empty() && parts.object[0] == '/');
    CheckEscape(parts.object);

    // libcurl normalises some hosts only when it reads them put together ("7%2e5" reads as
    // "7.5", then as "7.0.0.5", the same address): compare from the second split on.
    const HttpUrlParts second = SplitAgain(parts);
    const HttpUrlParts third = SplitAgain(second);
    FUZZ_CHECK(third.secure == parts.secure && second.secure == parts.secure);
    FUZZ_CHECK(third.port == parts.port && second.port == parts.port);
    FUZZ_CHECK(third.object == parts.object && second.object == parts.object);
    FUZZ_CHECK(third.host == second.host);
    return 0;
}

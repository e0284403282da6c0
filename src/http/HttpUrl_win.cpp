// SplitHttpUrl for Windows, where there is no libcurl: the same parts as libcurl's parser
// gives them on Linux (HttpUrlTest runs on both). WinHttpCrackUrl is not used: it keeps dot
// segments and escapes, and takes hosts that libcurl refuses.
#include "http/HttpUrl.h"

#include <cstdint>
#include <string_view>

#include "support/TextUtils.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const int hi = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Bytes that cannot stand in a URL (controls, space, DEL, bytes from 0x80) as %xx, in lower
// case as libcurl writes them; in a query a space is '+'.
std::string Encoded(std::string_view text, bool query = false) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        if (c == ' ' && query) {
            out += '+';
        } else if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// An IPv4 address in any of its numeric forms (one to four parts, each decimal, octal with a
// leading 0 or hexadecimal with 0x; the last part fills the remaining bytes) as a dotted
// quad, as libcurl writes it; any other host as it is.
std::string Ipv4Normalized(const std::string& host) {
    uint64_t parts[4] = {};
    size_t count = 0, i = 0;
    while (i < host.size()) {
        if (count == 4) return host;
        int base = 10;
        if (host[i] == '0' && i + 1 < host.size() && (host[i + 1] == 'x' || host[i + 1] == 'X')) {
            base = 16;
            i += 2;
        } else if (host[i] == '0' && i + 1 < host.size() && host[i + 1] != '.') {
            base = 8;
            ++i;
        }
        uint64_t value = 0;
        size_t digits = 0;
        for (; i < host.size() && host[i] != '.'; ++i, ++digits) {
            const int d = HexValue(host[i]);
            if (d < 0 || d >= base) return host;
            value = value * unsigned(base) + unsigned(d);
            if (value > 0xFFFFFFFFu) return host;
        }
        if (digits == 0 && base != 8) return host;
        parts[count++] = value;
        if (i < host.size()) {
            ++i;  // the dot
            if (i == host.size()) return host;
        }
    }
    if (count == 0) return host;
    uint64_t address = 0;
    for (size_t k = 0; k + 1 < count; ++k) {
        if (parts[k] > 255) return host;
        address |= parts[k] << (8 * (3 - k));
    }
    const uint64_t last = parts[count - 1];
    if (last >= (uint64_t(1) << (8 * (5 - count)))) return host;
    address |= last;
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// An IPv6 address as text (up to eight groups of one to four hex digits, one "::" at most for
// the groups left out, the last two groups perhaps written as an IPv4 dotted quad) into its
// eight words; false when it is none.
bool ParseIpv6(std::string_view text, uint16_t words[8]) {
    uint16_t head[8] = {}, tail[8] = {};
    size_t heads = 0, tails = 0;
    bool gap = false;
    size_t i = 0;
    if (text.substr(0, 2) == "::") {
        gap = true;
        i = 2;
    } else if (!text.empty() && text[0] == ':') {
        return false;
    }
    const auto add = [&](uint16_t word) {
        if (heads + tails >= 8) return false;
        (gap ? tail[tails++] : head[heads++]) = word;
        return true;
    };
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && HexValue(text[end]) >= 0) ++end;
        if (end < text.size() && text[end] == '.') {
            // The IPv4 tail: four decimal parts up to 255, the last thing in the text.
            const std::string_view quad = text.substr(i);
            uint32_t parts[4] = {};
            size_t count = 0;
            for (size_t at = 0; at <= quad.size(); ++count) {
                size_t dot = quad.find('.', at);
                if (dot == std::string_view::npos) dot = quad.size();
                const std::string_view part = quad.substr(at, dot - at);
                if (count == 4 || part.empty() || part.size() > 3) return false;
                for (const char c : part) {
                    if (c < '0' || c > '9') return false;
                    parts[count] = parts[count] * 10 + uint32_t(c - '0');
                }
                if (parts[count] > 255) return false;
                at = dot + 1;
            }
            if (count != 4 || !add(uint16_t(parts[0] << 8 | parts[1])) ||
                !add(uint16_t(parts[2] << 8 | parts[3])))
                return false;
            i = text.size();
            break;
        }
        if (end == i || end - i > 4) return false;
        uint16_t word = 0;
        for (size_t k = i; k < end; ++k) word = uint16_t(word << 4 | HexValue(text[k]));
        if (!add(word)) return false;
        i = end;
        if (i == text.size()) break;
        if (text[i] != ':') return false;
        if (i + 1 < text.size() && text[i + 1] == ':') {
            if (gap) return false;
            gap = true;
            i += 2;
        } else if (++i == text.size()) {
            return false;
        }
    }
    if (gap ? heads + tails >= 8 : heads != 8) return false;
    for (size_t k = 0; k < 8; ++k) words[k] = 0;
    for (size_t k = 0; k < heads; ++k) words[k] = head[k];
    for (size_t k = 0; k < tails; ++k) words[8 - tails + k] = tail[k];
    return true;
}

// The address as libcurl writes it (the system's inet_ntop): lower-case hex without leading
// zeros, the first longest run of two or more zero words as "::", and the IPv4 forms
// "::a.b.c.d" and "::ffff:a.b.c.d" with a dotted quad.
std::string FormatIpv6(const uint16_t words[8]) {
    size_t bestAt = 8, bestLength = 0;
    for (size_t k = 0; k < 8;) {
        size_t end = k;
        while (end < 8 && words[end] == 0) ++end;
        if (end - k > bestLength) {
            bestAt = k;
            bestLength = end - k;
        }
        k = end == k ? k + 1 : end;
    }
    if (bestLength < 2) bestAt = 8;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t k = 0; k < 8; ++k) {
        if (k == bestAt) {
            out += "::";
            k += bestLength - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        if (k == 6 && bestAt == 0 && (bestLength == 6 || (bestLength == 5 && words[5] == 0xFFFF))) {
            out += std::to_string(words[6] >> 8) + "." + std::to_string(words[6] & 255) + "." +
                   std::to_string(words[7] >> 8) + "." + std::to_string(words[7] & 255);
            break;
        }
        std::string group;
        for (uint16_t w = words[k]; w != 0 || group.empty(); w = uint16_t(w >> 4))
            group.insert(group.begin(), hex[w & 15]);
        out += group;
    }
    return out;
}

// The path with "." and ".." segments folded (RFC 3986, 5.2.4).
std::string FoldedPath(std::string_view in) {
    std::string out;
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./" || in.substr(0, 3) == "/./") {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const size_t last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            const size_t next = in.find('/', 1);
            const size_t n = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, n));
            in.remove_prefix(n);
        }
    }
    return out;
}

}  // namespace

bool SplitHttpUrl(const std::string& url, HttpUrlParts* parts) {
    // A control byte anywhere makes no URL (a space is taken).
    for (const unsigned char c : url)
        if (c < 0x20 || c == 0x7F) return false;
    const size_t colon = url.find("://");
    if (colon == std::string::npos) return false;
    const std::string scheme = url.substr(0, colon);
    bool secure = false;
    if (scheme.size() == 5 && StartsWithNoCase(scheme, "https"))
        secure = true;
    else if (scheme.size() != 4 || !StartsWithNoCase(scheme, "http"))
        return false;

    std::string_view rest(url);
    rest.remove_prefix(colon + 3);
    // A third slash before the host is passed over.
    if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest.remove_prefix(authorityEnd == std::string_view::npos ? rest.size() : authorityEnd);
    const size_t at = authority.find('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string host;
    std::string_view port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view address = authority.substr(1, close - 1);
        // A zone ("%25eth0") is not part of the host.
        const size_t zone = address.find('%');
        if (zone != std::string_view::npos) {
            std::string_view id = address.substr(zone + 1);
            if (id.substr(0, 2) == "25") id.remove_prefix(2);
            if (id.empty()) return false;
            for (const unsigned char c : id)
                if (c >= 0x80) return false;
        }
        address = address.substr(0, zone);
        uint16_t words[8];
        if (!ParseIpv6(address, words)) return false;
        // The canonical text only where it is shorter, as libcurl does.
        const std::string canonical = FormatIpv6(words);
        host = "[" + (canonical.size() < address.size() ? canonical : std::string(address)) + "]";
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        if (!after.empty()) port = after.substr(1);
    } else {
        const size_t portAt = authority.find(':');
        if (portAt != std::string_view::npos) port = authority.substr(portAt + 1);
        // A numeric address as written; a name once its escapes are decoded.
        const std::string raw(authority.substr(0, portAt));
        host = Ipv4Normalized(raw);
        if (host == raw) host = PercentDecoded(raw);
        // A '%' left after decoding would be decoded again when the channel puts the URL
        // together; a control byte is no host at all; the rest cannot stand in a host.
        for (const unsigned char c : host)
            if (c <= 0x20 || c == 0x7F ||
                std::string_view("/:#?!@{}[]\\$'\"^`*<>=;,+&()%").find(char(c)) !=
                    std::string_view::npos)
                return false;
    }
    if (host.empty()) return false;

    unsigned long number = secure ? 443 : 80;
    if (!port.empty()) {
        number = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + static_cast<unsigned long>(c - '0');
            if (number > 65535) return false;
        }
        if (number == 0 || number > 65535) return false;
    }

    const size_t fragment = rest.find('#');
    rest = rest.substr(0, fragment);
    const size_t mark = rest.find('?');
    std::string object = FoldedPath(Encoded(rest.substr(0, mark)));
    if (object.empty()) object = "/";
    if (mark != std::string_view::npos && mark + 1 < rest.size())
        object += "?" + Encoded(rest.substr(mark + 1), true);
    parts->secure = secure;
    parts->host = host;
    parts->port = static_cast<uint16_t>(number);
    parts->object = object;
    return true;
}

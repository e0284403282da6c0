// SplitHttpUrl for Windows, where there is no libcurl: the same parts as libcurl's parser
// gives them on Linux (HttpUrlTest runs on both). WinHttpCrackUrl is not used: it keeps dot
// segments and escapes, and takes hosts that libcurl refuses.
#include "http/HttpUrl.h"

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
// case as libcurl writes them.
std::string Encoded(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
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
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest.remove_prefix(authorityEnd == std::string_view::npos ? rest.size() : authorityEnd);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string host;
    std::string_view port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view address = authority.substr(1, close - 1);
        // A zone ("%25eth0") is not part of the host.
        address = address.substr(0, address.find('%'));
        if (address.empty()) return false;
        for (const char c : address)
            if (HexValue(c) < 0 && c != ':' && c != '.') return false;
        host = "[" + std::string(address) + "]";
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        if (!after.empty()) port = after.substr(1);
    } else {
        const size_t portAt = authority.rfind(':');
        if (portAt != std::string_view::npos) port = authority.substr(portAt + 1);
        host = PercentDecoded(authority.substr(0, portAt));
        // A '%' left after decoding would be decoded again when the channel puts the URL
        // together; a control byte is no host at all; the rest cannot stand in a host.
        for (const unsigned char c : host)
            if (c == '%' || c <= 0x20 || c == 0x7F ||
                std::string_view("/?#@[]\\<>\"^`{|}").find(char(c)) != std::string_view::npos)
                return false;
    }
    if (host.empty()) return false;

    unsigned long number = secure ? 443 : 80;
    if (!port.empty()) {
        if (port.size() > 5) return false;
        number = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + static_cast<unsigned long>(c - '0');
        }
        if (number == 0 || number > 65535) return false;
    }

    const size_t fragment = rest.find('#');
    rest = rest.substr(0, fragment);
    const size_t mark = rest.find('?');
    std::string object = FoldedPath(Encoded(rest.substr(0, mark)));
    if (object.empty()) object = "/";
    if (mark != std::string_view::npos && mark + 1 < rest.size())
        object += "?" + Encoded(rest.substr(mark + 1));
    parts->secure = secure;
    parts->host = host;
    parts->port = static_cast<uint16_t>(number);
    parts->object = object;
    return true;
}

// SplitHttpUrl over libcurl's URL parser (Linux; HttpUrl_win.cpp on Windows).
#include "http/HttpUrl.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// The part, or an empty string when the URL has none.
bool GetPart(CURLU* url, CURLUPart what, unsigned flags, std::string* out) {
    char* raw = nullptr;
    CURLUcode rc = curl_url_get(url, what, &raw, flags);
    CurlString owned(raw);
    if (rc == CURLUE_OK) {
        *out = raw ? raw : "";
        return true;
    }
    out->clear();
    return rc == CURLUE_NO_QUERY || rc == CURLUE_NO_PORT;
}

}  // namespace

bool SplitHttpUrl(const std::string& url, HttpUrlParts* parts) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return false;
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                     CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return false;
    std::string scheme, host, port, path, query;
    if (!GetPart(handle.get(), CURLUPART_SCHEME, 0, &scheme) ||
        !GetPart(handle.get(), CURLUPART_HOST, 0, &host) ||
        !GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, &port) ||
        !GetPart(handle.get(), CURLUPART_PATH, 0, &path) ||
        !GetPart(handle.get(), CURLUPART_QUERY, 0, &query))
        return false;
    if (scheme != "http" && scheme != "https") return false;
    if (host.empty()) return false;
    // libcurl gives the host percent-decoded (an IPv6 zone apart): a '%' left in it would be
    // decoded again when the channel puts the URL together ("%3%30" gives "%30", then "0"),
    // and a decoded control byte ("%7f") is no host at all.
    for (unsigned char c : host)
        if (c == '%' || c <= 0x20 || c == 0x7F) return false;
    char* end = nullptr;
    unsigned long number = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number == 0 || number > 65535) return false;
    parts->secure = scheme == "https";
    parts->host = host;
    parts->port = static_cast<uint16_t>(number);
    parts->object = path.empty() ? "/" : path;
    if (!query.empty()) parts->object += "?" + query;
    return true;
}

// URL helpers of the HTTP channel and the one-shot download. SplitHttpUrl is libcurl's URL
// parser on Linux (HttpUrl_linux.cpp) and a parser of our own to the same results on Windows
// (HttpUrl_win.cpp), where there is no libcurl.
// Pure functions: thread-safe; they throw nothing but std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

struct HttpUrlParts {
    bool secure = false;  // https
    std::string host;     // as libcurl gives it (an IPv6 address in brackets)
    uint16_t port = 0;    // the URL's port, else 80 or 443
    std::string object;   // path with any query, beginning with "/"
};

// url unchanged when it begins with "http" (any case), else "http://" + url.
std::string MakeFullUrl(const std::string& url);
// Splits an absolute http or https URL; the path is folded ("." and ".." segments) and
// characters that cannot stand in a URL are percent-encoded. User name, password and
// fragment are dropped. false for another scheme or a URL that cannot be parsed.
bool SplitHttpUrl(const std::string& url, HttpUrlParts* parts);
// path with the bytes that cannot stand in a request target percent-encoded (controls,
// space, DEL, bytes from 0x80, '#'); everything else, '%' and '?' included, stays as it is.
std::string EscapeObjectPath(const std::string& path);

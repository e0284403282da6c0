// The "http" prefix rule, URL splitting and object path escaping.
#include <gtest/gtest.h>

#include <cstdint>

#include "http/HttpUrl.h"

TEST(UrlSplit, PrefixRuleAndSplitting) {
    struct Case {
        const char* url;
        const char* full;  // after the "http" prefix rule
        bool ok;
        bool secure;
        const char* host;
        uint16_t port;
        const char* object;
    } cases[] = {
        {"host/dir/u_ver.dat", "http://host/dir/u_ver.dat", true, false, "host", 80,
         "/dir/u_ver.dat"},
        {"HTTP://Host/dir/u_ver.dat", "HTTP://Host/dir/u_ver.dat", true, false, "Host", 80,
         "/dir/u_ver.dat"},
        {"https://host/x", "https://host/x", true, true, "host", 443, "/x"},
        {"HTTPS://host:8443/a/../b/./c?v=1#top", "HTTPS://host:8443/a/../b/./c?v=1#top", true, true,
         "host", 8443, "/b/c?v=1"},
        {"http://user:pw@host:81", "http://user:pw@host:81", true, false, "host", 81, "/"},
        {"http://host/a b/\xed\x95\x9c", "http://host/a b/\xed\x95\x9c", true, false, "host", 80,
         "/a%20b/%ed%95%9c"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x", true, false, "[::1]", 8080, "/x"},
        // Another scheme gets the prefix, and what follows is read as an HTTP URL.
        {"ftp.example.com/x", "http://ftp.example.com/x", true, false, "ftp.example.com", 80, "/x"},
        {"ftp://host/x", "http://ftp://host/x", true, false, "ftp", 80, "//host/x"},
        // A host name that begins with "http" gets no prefix and cannot be parsed.
        {"httpbin.example/x", "httpbin.example/x", false, false, "", 0, ""},
        {"http://host:99999/x", "http://host:99999/x", false, false, "", 0, ""},
        {"httpx://host/x", "httpx://host/x", false, false, "", 0, ""},
        {"", "http://", false, false, "", 0, ""},
        // Found by tests/fuzz (fuzz_url): hosts that decode to a '%' escape would be decoded
        // again when the channel puts its URL together; hosts that decode to a control byte.
        {"e%2524/.%/", "http://e%2524/.%/", false, false, "", 0, ""},
        {"%3%30//", "http://%3%30//", false, false, "", 0, ""},
        {"\xff\xff%7fE\xd1\xd1\xd0\x98", "http://\xff\xff%7fE\xd1\xd1\xd0\x98", false, false, "", 0,
         ""},
        {"http://a%01b/", "http://a%01b/", false, false, "", 0, ""},
        {"http://h%2eexample/x", "http://h%2eexample/x", true, false, "h.example", 80, "/x"},
        {"http://[fe80::1%25eth0]:81/", "http://[fe80::1%25eth0]:81/", true, false, "[fe80::1]", 81,
         "/"},
        // Found by comparing the Windows parser with libcurl's over random URLs: numeric hosts
        // as a dotted quad, IPv6 text shortened only where that is shorter, a third slash,
        // a space in the query, ports with leading zeros, control bytes and hosts' delimiters.
        {"http://0x7f.1/x", "http://0x7f.1/x", true, false, "127.0.0.1", 80, "/x"},
        {"http://2130706433", "http://2130706433", true, false, "127.0.0.1", 80, "/"},
        {"http://66%30/", "http://66%30/", true, false, "660", 80, "/"},
        {"http://[0f5:0::]/", "http://[0f5:0::]/", true, false, "[f5::]", 80, "/"},
        {"http://[::7:e]/", "http://[::7:e]/", true, false, "[::7:e]", 80, "/"},
        {"http://[::25%]/", "http://[::25%]/", false, false, "", 0, ""},
        {"http:///host/x", "http:///host/x", true, false, "host", 80, "/x"},
        {"http:////host/x", "http:////host/x", false, false, "", 0, ""},
        {"http://h/p?a b", "http://h/p?a b", true, false, "h", 80, "/p?a+b"},
        {"http://h:050453/", "http://h:050453/", true, false, "h", 50453, "/"},
        {"http://h/a\x7f" "b", "http://h/a\x7f" "b", false, false, "", 0, ""},
        {"http://a@b@c/", "http://a@b@c/", false, false, "", 0, ""},
        {"http://a%2bb/", "http://a%2bb/", false, false, "", 0, ""},
        {"http://a%7cb/", "http://a%7cb/", true, false, "a|b", 80, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.full, MakeFullUrl(c.url));
        HttpUrlParts parts;
        ASSERT_EQ(c.ok, SplitHttpUrl(MakeFullUrl(c.url), &parts));
        if (!c.ok) continue;
        EXPECT_EQ(c.secure, parts.secure);
        EXPECT_EQ(c.host, parts.host);
        EXPECT_EQ(c.port, parts.port);
        EXPECT_EQ(c.object, parts.object);
    }
}

TEST(UrlSplit, ObjectPathEscaping) {
    EXPECT_EQ("/a%20b%23c%7F%C3%A9?q=%25&r", EscapeObjectPath("/a b#c\x7f\xc3\xa9?q=%25&r"));
    EXPECT_EQ("/./../x%00", EscapeObjectPath(std::string("/./../x\0", 8)));
}

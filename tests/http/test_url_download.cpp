/*
 * Checks how a URL is completed, split and escaped, then downloads through UrlDownload from a
 * local server. The URL tests are pure string work on MakeFullUrl, SplitHttpUrl and
 * EscapeObjectPath. The download tests use a fixture whose server notes each request's target and
 * client port, so that a test can compare the result, the stored file, the recorded events and the
 * request itself.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "FileText.h"
#include "LocalServer.h"
#include "Recorder.h"
#include "TempCurrentDir.h"
#include "http/HttpUrl.h"
#include "http/UrlDownload.h"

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.full, MakeFullUrl(c.url));
        HttpUrlParts parts;
        // ASSERT rather than EXPECT: after a wrong result the comparisons below would read parts
        // that were not filled as expected.
        ASSERT_EQ(c.ok, SplitHttpUrl(MakeFullUrl(c.url), &parts));
        if (!c.ok) continue;
        EXPECT_EQ(c.secure, parts.secure);
        EXPECT_EQ(c.host, parts.host);
        EXPECT_EQ(c.port, parts.port);
        EXPECT_EQ(c.object, parts.object);
    }
}

TEST(UrlSplit, ObjectPathEscaping) {
    // A blank, '#', DEL and bytes above 0x7F are escaped in upper-case hex. From the '?' on, this
    // text stays as it is, so %25 does not become %2525.
    EXPECT_EQ("/a%20b%23c%7F%C3%A9?q=%25&r", EscapeObjectPath("/a b#c\x7f\xc3\xa9?q=%25&r"));
    // The length 8 is given because a plain literal would end at the NUL, which must come out as
    // %00. Dot segments stay: this function only escapes.
    EXPECT_EQ("/./../x%00", EscapeObjectPath(std::string("/./../x\0", 8)));
}

// Starts one server per test inside a fresh current directory; the handler and the test body share
// the two vectors through m_lock.
class UrlDownloadTest : public testing::Test {
protected:
    void SetUp() override {
        // The group in the pattern captures what follows /dir/, so matches[1] is "missing" only
        // for that exact name.
        m_server.Http().Get(R"(/dir/(.*))",
                            [this](const httplib::Request& q, httplib::Response& r) {
                                std::lock_guard<std::mutex> lock(m_lock);
                                m_targets.push_back(q.target);
                                m_ports.push_back(q.remote_port);
                                if (q.matches[1] == "missing") {
                                    r.status = 404;
                                    return;
                                }
                                r.set_content("version", "application/octet-stream");
                            });
        // The handler is in place before the server starts, and the port is asked for afterwards.
        m_server.Start();
        m_base = "127.0.0.1:" + std::to_string(m_server.Port());
    }
    TempCurrentDir m_dir{"u_url"};
    LocalServer m_server;
    std::string m_base;
    std::mutex m_lock;
    std::vector<std::string> m_targets;
    std::vector<int> m_ports;
};

TEST_F(UrlDownloadTest, FetchesIntoTheNamedOrTheCurrentDirectory) {
    // The second case shows two things at once: the request has its dot segments resolved, and the
    // missing folder "out" is created. The query of the third is sent to the server although the
    // file name leaves it out.
    struct Case {
        std::string url;
        const char* local;
        int result;
        const char* stored;  // file holding the body afterwards, null: none
        const char* target;  // what the server was asked for, null: nothing
    } cases[] = {
        {m_base + "/dir/u_ver.dat", nullptr, 1, "u_ver.dat", "/dir/u_ver.dat"},
        {"HTTP://" + m_base + "/dir/./x/../v.dat", "out/v.dat", 1, "out/v.dat", "/dir/v.dat"},
        {"http://" + m_base + "/dir/q.dat?x=1", "q.dat", 1, "q.dat", "/dir/q.dat?x=1"},
        {"http://" + m_base + "/dir/missing", "old.dat", 0, nullptr, "/dir/missing"},
        {"httpbin.invalid/dir/u_ver.dat", nullptr, 0, nullptr, nullptr},
        {"https://" + m_base + "/dir/u_ver.dat", "plain.dat", 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Put back before each case, so the 404 case can prove that a failed download leaves an
        // existing file alone.
        WriteAll("old.dat", "old");
        m_targets.clear();
        Recorder recorder;
        EXPECT_EQ(c.result, UrlDownload(c.url, c.local, &recorder));
        if (c.stored) {
            EXPECT_EQ("version", ReadAll(c.stored));
            EXPECT_EQ((std::vector<std::string>{"begin " + std::string(c.target) + " 7",
                                                "progress 7 7 7", "end 7 7"}),
                      recorder.Events());
        } else {
            // Failed cases must report nothing at all, not even a begin, also when the server did
            // answer with 404.
            EXPECT_TRUE(recorder.Events().empty());
        }
        EXPECT_EQ("old", ReadAll("old.dat"));
        std::lock_guard<std::mutex> lock(m_lock);
        if (c.target)
            EXPECT_EQ(std::vector<std::string>{c.target}, m_targets);
        else
            EXPECT_TRUE(m_targets.empty());
    }
}

TEST_F(UrlDownloadTest, EveryCallMakesAFreshConnection) {
    EXPECT_EQ(1, UrlDownload(m_base + "/dir/a", "a", nullptr));
    EXPECT_EQ(1, UrlDownload(m_base + "/dir/a", "b", nullptr));
    std::lock_guard<std::mutex> lock(m_lock);
    // ASSERT, because the next line indexes both entries.
    ASSERT_EQ(2u, m_ports.size());
    // Different client ports mean that the second call opened a connection of its own.
    EXPECT_NE(m_ports[0], m_ports[1]);
}

/*
 * Runs UrlDownload against a local HTTP server, once for each listed transport, and compares its
 * result with the file left on disk and with what the server saw. The server's handler notes the
 * target and client port of each request under m_lock, as it runs on the server's threads.
 * Relative file names land in a temporary current directory that lives as long as the fixture.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "TestUtil.h"
#include "LocalServer.h"
#include "Recorder.h"
#include "CTempCurrentDir.h"
#include "TransportParam.h"
#include "http/UrlDownload.h"

class UrlDownloadTest : public testing::Test, public WithTransport {
protected:
    void SetUp() override {
        m_server.Http().Get(R"(/dir/(.*))",
                            [this](const httplib::Request& q, httplib::Response& r) {
                                std::lock_guard<std::mutex> lock(m_lock);
                                m_targets.push_back(q.target);
                                m_ports.push_back(q.remote_port);
                                // The request is noted before this branch, so a 404 still shows up
                                // in m_targets.
                                if (q.matches[1] == "missing") {
                                    r.status = 404;
                                    return;
                                }
                                r.set_content("version", "application/octet-stream");
                            });
        m_server.Start();
        // Carries no scheme, so each case decides whether to put one in front or leave it to
        // UrlDownload. The port is read only after Start.
        m_base = "127.0.0.1:" + std::to_string(m_server.Port());
    }
    CTempCurrentDir m_dir{"u_url"};
    LocalServer m_server;
    std::string m_base;
    std::mutex m_lock;
    std::vector<std::string> m_targets;
    std::vector<int> m_ports;
};
INSTANTIATE_FOR_TRANSPORTS(UrlDownloadTest);

TEST_P(UrlDownloadTest, FetchesIntoTheNamedOrTheCurrentDirectory) {
    // With a null local name the last part of the URL path names the file. "httpbin" already
    // begins with "http", so it gets no scheme and fails before any request; the https case fails
    // because the server speaks plain HTTP, so its handler is never reached.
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
        // Written anew for each case: the 404 case downloads onto this very file, which must keep
        // its old text.
        testutil::WriteFile("old.dat", "old");
        m_targets.clear();
        Recorder recorder;
        EXPECT_EQ(c.result, UrlDownload(Transport(), c.url, c.local, &recorder));
        if (c.stored) {
            EXPECT_EQ("version", testutil::ReadFile(c.stored));
            // The body "version" is 7 bytes and arrives as one chunk, so chunk, received and size
            // are all 7.
            EXPECT_EQ((std::vector<std::string>{"begin " + std::string(c.target) + " 7",
                                                "progress 7 7 7", "end 7 7"}),
                      recorder.Events());
        } else {
            EXPECT_TRUE(recorder.Events().empty());
        }
        EXPECT_EQ("old", testutil::ReadFile("old.dat"));
        std::lock_guard<std::mutex> lock(m_lock);
        if (c.target)
            EXPECT_EQ(std::vector<std::string>{c.target}, m_targets);
        else
            EXPECT_TRUE(m_targets.empty());
    }
}

TEST_P(UrlDownloadTest, EveryCallMakesAFreshConnection) {
#ifdef _WIN32
    // Wine's WinHTTP keeps one pool of idle connections for the whole process, so a new
    // session may be given the connection of a closed one; Windows pools per session.
    GTEST_SKIP() << "Wine pools connections across sessions";
#endif
    EXPECT_EQ(1, UrlDownload(Transport(), m_base + "/dir/a", "a", nullptr));
    EXPECT_EQ(1, UrlDownload(Transport(), m_base + "/dir/a", "b", nullptr));
    std::lock_guard<std::mutex> lock(m_lock);
    ASSERT_EQ(2u, m_ports.size());
    // A reused connection would show the server the same client port twice.
    EXPECT_NE(m_ports[0], m_ports[1]);
}

// The caller's bounds reach the transfer, and the reason comes back for its log line.
TEST_P(UrlDownloadTest, BoundsAndStopReason) {
    // The first bound caps the body size: 7 bytes pass a cap of 7 and are refused at 6.
    struct Case {
        std::string url;
        HttpBounds bounds;
        int result;
        const char* stop;
    } cases[] = {
        {m_base + "/dir/v", {7, 0}, 1, "completed"},
        {m_base + "/dir/v", {6, 0}, 0, "too large"},
        {m_base + "/dir/missing", {}, 0, "status 404"},
        {"httpbin.invalid/dir/v", {}, 0, "unusable channel"},  // no scheme put in front
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.stop);
        testutil::WriteFile("v.dat", "old");
        // Preset so that a path that leaves the reason unwritten, success included, is noticed.
        std::string stop = "unset";
        EXPECT_EQ(c.result, UrlDownload(Transport(), c.url, "v.dat", nullptr, c.bounds, &stop));
        EXPECT_EQ(c.stop, stop);
        EXPECT_EQ(c.result ? "version" : "old", testutil::ReadFile("v.dat"));
    }
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "TestUtil.h"
#include "LocalServer.h"
#include "RawServer.h"
#include "Recorder.h"
#include "CTempCurrentDir.h"
#ifndef _WIN32
#include "TestCa.h"
#endif
#include "TransportParam.h"
#include "http/CBandwidthShare.h"
#include "http/IHttpChannel.h"
#include "http/UrlDownload.h"

namespace fs = std::filesystem;
using Events = std::vector<std::string>;
using Ms = std::chrono::milliseconds;

namespace {

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A server's answer of which 1000 of 100000 bytes come; the rest never does.
void AnswerThenStall(RawServer& s, RawServer::Socket fd, int) {
    RawServer::ReadRequest(fd);
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(1000));
    s.WaitStop(60000);
}

Ms Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0);
}

// Every test runs in a fresh current directory.
class HttpTest : public testing::Test, public WithTransport {
protected:
    CTempCurrentDir m_dir{"u_http"};
};
INSTANTIATE_FOR_TRANSPORTS(HttpTest);

// A raw server that records each request head and answers it with kOk.
class CaptureServer {
public:
    CaptureServer()
        : m_server([this](RawServer&, RawServer::Socket fd, int) {
              std::string head = RawServer::ReadRequest(fd);
              {
                  std::lock_guard<std::mutex> lock(m_lock);
                  m_heads.push_back(head);
              }
              RawServer::Send(fd, kOk);
          }) {}
    uint16_t Port() const { return m_server.Port(); }
    std::string Last() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_heads.empty() ? std::string() : m_heads.back();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_heads;
    RawServer m_server;
};

// The test program's file: its name without extension is the channel's user agent.
fs::path ProgramPath() {
#ifdef _WIN32
    wchar_t name[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, name, MAX_PATH);
    return fs::path(name);
#else
    return fs::read_symlink("/proc/self/exe");
#endif
}

std::string RequestLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

}  // namespace

TEST_P(HttpTest, RequestOnTheWire) {
    CaptureServer server;
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    ASSERT_EQ(1, http.Open("127.0.0.1/base", nullptr, nullptr, server.Port(), 0));
    ASSERT_EQ(1, http.Download("dir/./a/../b%41 c#d.zip", "out.zip", 0));
    const std::string head = server.Last();

    // Path as given: dot segments and escapes kept; only what cannot stand in a URL escaped.
    EXPECT_EQ("GET /base/dir/./a/../b%41%20c%23d.zip HTTP/1.0", RequestLine(head));
    const std::string agent = ProgramPath().stem().string();
    for (const std::string& line :
         {"Host: 127.0.0.1:" + std::to_string(server.Port()), "User-Agent: " + agent,
          std::string("Content-Type: application/x-www-form-urlencoded"),
          std::string("Pragma: no-cache"), std::string("Cache-Control: no-cache")})
        EXPECT_NE(std::string::npos, head.find("\r\n" + line + "\r\n")) << line << "\n" << head;
    EXPECT_EQ(std::string::npos, head.find("Content-Length")) << head;
    EXPECT_EQ(std::string::npos, head.find("Accept:")) << head;
    // No body follows the head.
    EXPECT_EQ(head.size(), head.find("\r\n\r\n") + 4);
}

TEST_P(HttpTest, ServerTextAndBasePathMakeTheObjectPath) {
    struct Case {
        const char* server;
        const char* setPath;  // null: no SetPath
        const char* remote;
        const char* target;
    } cases[] = {
        {"HTTP://127.0.0.1/dir/sub", nullptr, "f.txt", "/dir/sub/f.txt"},
        {"127.0.0.1", nullptr, "f.txt", "/f.txt"},
        {"http://127.0.0.1", "a/b", "f.txt", "/a/b/f.txt"},
        {"127.0.0.1", "a/b/", "f.txt", "/a/b/f.txt"},
        {"127.0.0.1/x", "", "f.txt", "/f.txt"},
        {"127.0.0.1", nullptr, "v/u_ver.dat?x=1&y=2", "/v/u_ver.dat?x=1&y=2"},
        {"127.0.0.1/d", nullptr, "/abs//double", "/d//abs//double"},
    };
    CaptureServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " + " + c.remote);
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        ASSERT_EQ(1, http.Open(c.server, nullptr, nullptr, server.Port(), 0));
        if (c.setPath) http.SetPath(c.setPath);
        EXPECT_EQ(1, http.Download(c.remote, "out.bin", 0));
        EXPECT_EQ(std::string("GET ") + c.target + " HTTP/1.0", RequestLine(server.Last()));
    }
}

TEST_P(HttpTest, UnusableChannelsFailWithoutReports) {
    Recorder recorder;
    const std::unique_ptr<IHttpChannel> closedMade = NewChannel();
    IHttpChannel& closed = *closedMade;
    closed.outbound = &recorder;
    closed.Cancel();
    EXPECT_EQ(0, closed.Download("f", "f.bin", 0));

    for (const char* server :
         {"", "http://", "https:///dir", "bad host", "user@host", "127.0.0.1:80"}) {
        SCOPED_TRACE(server);
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        http.outbound = &recorder;
        EXPECT_EQ(0, http.Open(server, nullptr, nullptr, 80, 0));
        EXPECT_EQ(0, http.Download("f", "f.bin", 0));
    }

    CaptureServer capture;
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    http.outbound = &recorder;
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, capture.Port(), 0));
    EXPECT_EQ(0, http.Download(nullptr, "f.bin", 0));
    EXPECT_TRUE(recorder.Events().empty());
    EXPECT_FALSE(fs::exists("f.bin"));
}

TEST_P(HttpTest, AnswersOfAnHttpServer) {
    const std::string big = Pattern(2 * 8192 + 1);
    LocalServer server;
    server.Http().Get("/files/hello", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("hello", "text/plain");
    });
    server.Http().Get("/files/empty", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("", "text/plain");
    });
    server.Http().Get("/files/big", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(big, "application/octet-stream");
    });
    server.Http().Get("/files/moved", [](const httplib::Request&, httplib::Response& r) {
        r.set_redirect("/files/hello");
    });
    server.Http().Get("/files/missing", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("not here", "text/plain");
    });
    server.Start();

    struct Case {
        const char* remote;
        int32_t size;
        const char* before;  // local file content before, null: none
        int result;
        Events events;
        const char* after;  // null: no local file
    } cases[] = {
        {"hello", 0, nullptr, 1, {"begin hello 5", "progress 5 5 5", "end 5 5"}, "hello"},
        {"hello", 7, "old", 1, {"begin hello 7", "progress 5 5 7", "end 5 7"}, "hello"},
        {"empty", 0, nullptr, 1, {"begin empty 0", "end 0 0"}, ""},
        {"big",
         0,
         nullptr,
         1,
         {"begin big 16385", "progress 8192 8192 16385", "progress 8192 16384 16385",
          "progress 1 16385 16385", "end 16385 16385"},
         big.c_str()},
        {"moved", 0, nullptr, 1, {"begin moved 5", "progress 5 5 5", "end 5 5"}, "hello"},
        {"missing", 0, "old", 0, {}, "old"},
        {"missing", 0, nullptr, 0, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.remote) + (c.before ? " over an existing file" : ""));
        const std::string local = "sub/dir/" + std::string(c.remote) + ".bin";
        fs::remove_all("sub");
        if (c.before) {
            fs::create_directories("sub/dir");
            testutil::WriteFile(local, c.before);
        }
        Recorder recorder;
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        http.outbound = &recorder;
        ASSERT_EQ(1, http.Open("127.0.0.1/files", nullptr, nullptr, server.Port(), 0));
        EXPECT_EQ(c.result, http.Download(c.remote, local.c_str(), c.size));
        EXPECT_EQ(c.events, recorder.Events());
        if (c.after)
            EXPECT_EQ(c.after, testutil::ReadFile(local));
        else
            EXPECT_FALSE(fs::exists(local));
    }
}

// A body of many writes: reports of 1 to 8192 bytes that add up, each made once its bytes are
// in the local file, and the file whole at the end.
TEST_P(HttpTest, ALargeBodyIsReportedBlockByBlockAfterItIsWritten) {
    const std::string body = Pattern(3 * 1024 * 1024 + 5);
    LocalServer server;
    server.Http().Get("/large", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(body, "application/octet-stream");
    });
    server.Start();
    Recorder recorder;
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    http.outbound = &recorder;
    int64_t reportedAhead = 0;  // bytes reported beyond the file's length, at worst
    recorder.onProgress = [&] {
        const std::string last = recorder.Events().back();
        const int64_t received = std::stoll(last.substr(last.find(' ', 9) + 1));
        reportedAhead = std::max(reportedAhead, received - int64_t(fs::file_size("large.bin")));
    };
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    ASSERT_EQ(1, http.Download("large", "large.bin", 0));
    EXPECT_EQ(0, reportedAhead);

    const Events events = recorder.Events();
    ASSERT_GE(events.size(), 2u + body.size() / 8192);
    EXPECT_EQ("begin large " + std::to_string(body.size()), events.front());
    EXPECT_EQ("end " + std::to_string(body.size()) + " " + std::to_string(body.size()),
              events.back());
    int64_t sum = 0;
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        std::istringstream progress(events[i]);
        std::string word;
        int64_t chunk = 0, received = 0, size = 0;
        progress >> word >> chunk >> received >> size;
        ASSERT_EQ("progress", word) << i;
        ASSERT_TRUE(chunk >= 1 && chunk <= 8192) << events[i];
        sum += chunk;
        ASSERT_EQ(sum, received) << events[i];
    }
    EXPECT_EQ(int64_t(body.size()), sum);
    EXPECT_EQ(body, testutil::ReadFile("large.bin"));
}

TEST_P(HttpTest, AnswersThatAreCutMalformedOrTooLarge) {
    struct Case {
        const char* name;
        const char* answer;  // sent whole, then the connection is closed
        int result;
        Events events;
        const char* after;  // content of the local file afterwards, null: none
    } cases[] = {
        {"no Content-Length",
         "HTTP/1.0 200 OK\r\n\r\nabc",
         1,
         {"begin dl/f 0", "progress 3 3 0", "end 3 0"},
         "abc"},
        {"cut mid-body",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         0,
         {"begin dl/f 10", "progress 3 3 10"},
         nullptr},
        {"body of 4 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\nabc", 0, {}, "old"},
        {"interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         1,
         {"begin dl/f 2", "progress 2 2 2", "end 2 2"},
         "ok"},
        {"chunked body with a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\nContent-Length: 9\r\n\r\n",
         1,
         {"begin dl/f 0", "progress 3 3 0", "end 3 0"},
         "abc"},
        {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\n", 0, {}, "old"},
        {"redirect with a body",
         "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved",
         1,
         {"begin dl/f 2", "progress 2 2 2", "end 2 2"},
         "ok"},
        {"no answer at all", "", 0, {}, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Wine's WinHTTP refuses an interim answer to an HTTP/1.0 request as an invalid
        // answer (ERROR_WINHTTP_INVALID_SERVER_RESPONSE); Windows' passes over it, and the
        // channel asks for the final answer after one it is given.
        if (std::string(c.name) == "interim answer first") continue;
#endif
        RawServer server([&](RawServer&, RawServer::Socket fd, int) {
            bool next = RawServer::ReadRequest(fd).rfind("GET /next ", 0) == 0;
            RawServer::Send(fd, next ? kOk : c.answer);
        });
        // No local file given: the remote name's last component in the current directory.
        testutil::WriteFile("f", "old");
        Recorder recorder;
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        http.outbound = &recorder;
        ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
        EXPECT_EQ(c.result, http.Download("dl/f", nullptr, 0));
        EXPECT_EQ(c.events, recorder.Events());
        if (c.after)
            EXPECT_EQ(c.after, testutil::ReadFile("f"));
        else
            EXPECT_FALSE(fs::exists("f"));
    }
}

// The rules themselves are TransferWatch's (tested on a pretended clock); this proves that the
// channel applies them to a real socket, with short limits.
TEST_P(HttpTest, TimeOutBoundsTheAnswerHeadersNotTheBody) {
    const int timeout = 200;
    // Far longer than the slow body's pause, so a loaded machine (sanitizers, 2 cores) cannot
    // turn the slow body into a stall.
    const int stall = 2000;
    // One connection per download, in the order of the cases below.
    RawServer server([&](RawServer& s, RawServer::Socket fd, int index) {
        RawServer::ReadRequest(fd);
        if (index == 0) {
            s.WaitStop(60000);  // accepts and never answers
        } else if (index == 1) {
            RawServer::Send(fd, "HTTP/1.0 200 OK\r\n");
            // The rest comes long after the time-out, however late the channel looks.
            if (!s.WaitStop(20 * timeout)) RawServer::Send(fd, "Content-Length: 2\r\n\r\nok");
        } else if (index == 2) {
            RawServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\no");
            if (!s.WaitStop(timeout + 100)) RawServer::Send(fd, "k");
        } else if (index == 3) {
            RawServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\no");
            s.WaitStop(60000);  // the body stops after one byte
        } else {
            RawServer::Send(fd, kOk);
        }
    });
    struct Case {
        const char* name;
        int result;
        bool pause;  // the time-out and the pause after it
        Events events;
        const char* stop;
        bool cancelFirst = false;  // a Cancel on the idle channel, which Download forgets
    } cases[] = {
        {"silent server", 0, true, {}, "time-out"},
        {"headers cut short by the time-out", 0, true, {}, "time-out"},
        {"slow body",
         1,
         false,
         {"begin f 2", "progress 1 1 2", "progress 1 2 2", "end 2 2"},
         "completed"},
        {"stalled body", 0, false, {"begin f 2", "progress 1 1 2"}, "stalled"},
        {"after a Cancel on the idle channel",
         1,
         false,
         {"begin f 2", "progress 2 2 2", "end 2 2"},
         "completed",
         true},
    };
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    EXPECT_EQ(3000u, http.timeout);
    EXPECT_EQ(60000u, http.stallTimeout);
    http.timeout = timeout;
    http.stallTimeout = stall;
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        http.outbound = &recorder;
        if (c.cancelFirst) std::thread([&] { http.Cancel(); }).join();
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(c.result, http.Download("f", "f.bin", 0));
        Ms elapsed = Since(t0);
        if (c.pause) {
            EXPECT_GE(elapsed, Ms(timeout + 100));
            EXPECT_LT(elapsed, Ms(timeout + 100 + 5000));
        }
        EXPECT_EQ(c.events, recorder.Events());
        EXPECT_EQ(c.stop, http.GetStopText());
        if (c.result)
            EXPECT_EQ("ok", testutil::ReadFile("f.bin"));
        else
            EXPECT_FALSE(fs::exists("f.bin"));
        fs::remove("f.bin");
    }
}

// Every way a transfer ends leaves its reason, also for a Download that never started one.
TEST_P(HttpTest, StopReasonNamesWhyATransferEnded) {
    struct Case {
        const char* name;
        const char* answer;  // sent whole after the request, then the connection is closed
        const char* local;
        HttpStop stop;
        const char* text;
        int status = 0;
    } cases[] = {
        {"completed", kOk, "f.bin", HttpStop::None, "completed", 200},
        {"status", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", "f.bin", HttpStop::Status,
         "status 404", 404},
        {"declared 4 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\nabc", "f.bin",
         HttpStop::TooLarge, "too large", 200},
        {"cut mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "f.bin",
         HttpStop::Network, "network error", 200},
        {"closed without an answer", "", "f.bin", HttpStop::Network, "network error"},
        {"local file not creatable", kOk, "dir", HttpStop::LocalFile, "local write error", 200},
    };
    fs::create_directories("dir/sub");  // a directory cannot be opened as the local file
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&](RawServer&, RawServer::Socket fd, int) {
            RawServer::ReadRequest(fd);
            RawServer::Send(fd, c.answer);
        });
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        EXPECT_EQ(HttpStop::None, http.GetStop());
        ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
        EXPECT_EQ(c.stop == HttpStop::None ? 1 : 0, http.Download("f", c.local, 0));
        EXPECT_EQ(c.stop, http.GetStop());
        EXPECT_EQ(c.text, http.GetStopText());
        EXPECT_EQ(c.status, http.GetStatus());
        fs::remove("f.bin");
    }

    const std::unique_ptr<IHttpChannel> closedMade = NewChannel();

    IHttpChannel& closed = *closedMade;
    EXPECT_EQ(0, closed.Download("f", "f.bin", 0));
    EXPECT_EQ("unusable channel", closed.GetStopText());
}

// The size cap, the speed floor and the total deadline on a real socket, with the floor
// scaled down (20,000 B/s over 300 ms) so that each case takes a fraction of a second.
TEST_P(HttpTest, BoundsAndSpeedFloorEndWhatAMirrorWouldNot) {
    const uint64_t cap = 65536;
    // Sends head, then blocks of `block` bytes every `everyMs` until total bytes are out (0:
    // without end) or the client goes.
    struct Body {
        std::string head;
        size_t block;
        int everyMs;
        size_t total;
    };
    auto serve = [](const Body& b) {
        return [b](RawServer& s, RawServer::Socket fd, int) {
            RawServer::ReadRequest(fd);
            RawServer::Send(fd, b.head);
            const std::string chunk = Pattern(b.block);
            for (size_t sent = 0; b.total == 0 || sent < b.total; sent += b.block) {
                if (testsocket::SendSome(fd, chunk.data(), chunk.size()) <= 0) return;
                if (b.everyMs && s.WaitStop(b.everyMs)) return;
            }
        };
    };
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    struct Case {
        const char* name;
        Body body;
        HttpBounds bounds;
        int result;
        const char* stop;
        bool reported;  // OnDownloadBegin made (the local file was created)
    } cases[] = {
        {"endless body without Content-Length",
         {ok + "\r\n", 8192, 0, 0},
         {cap, 0},
         0,
         "too large",
         true},
        {"endless body with a Content-Length above the cap",
         {ok + "Content-Length: 1073741824\r\n\r\n", 8192, 0, 0},
         {cap, 0},
         0,
         "too large",
         false},
        {"Content-Length at the cap",
         {ok + "Content-Length: 65536\r\n\r\n", 8192, 0, cap},
         {cap, 0},
         1,
         "completed",
         true},
        {"trickle under the floor but above zero",
         {ok + "Content-Length: 10000000\r\n\r\n", 100, 20, 0},
         {},
         0,
         "too slow",
         true},
        // Ten times the floor, so a loaded machine's late wake-ups stay far above it.
        {"steady above the floor over two windows",
         {ok + "Content-Length: 120000\r\n\r\n", 4000, 20, 120000},
         {},
         1,
         "completed",
         true},
        {"past the total deadline",
         {ok + "Content-Length: 10000000\r\n\r\n", 2000, 20, 0},
         {kHttpMaxBody, 300},
         0,
         "time-out",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(serve(c.body));
        testutil::WriteFile("f.bin", "old");
        Recorder recorder;
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        EXPECT_EQ(kHttpFloorBytesPerSecond, http.floorBytesPerSecond);
        EXPECT_EQ(kHttpFloorWindowMs, http.floorWindow);
        http.floorBytesPerSecond = 20000;
        http.floorWindow = 300;
        http.outbound = &recorder;
        ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
        EXPECT_EQ(c.result, http.Download("f", "f.bin", 0, c.bounds));
        EXPECT_EQ(c.stop, http.GetStopText());
        const Events events = recorder.Events();
        EXPECT_EQ(c.reported, !events.empty());
        if (c.result == 1) {
            EXPECT_EQ(c.body.total, testutil::ReadFile("f.bin").size());
        } else if (c.reported) {
            EXPECT_FALSE(fs::exists("f.bin"));  // a failed transfer removes its partial file
            EXPECT_EQ(std::string::npos, events.back().find("end"));
        } else {
            EXPECT_EQ("old", testutil::ReadFile("f.bin"));  // refused before it was touched
        }
        // Never more stored or reported than the cap.
        for (const std::string& e : events) {
            std::istringstream words(e);
            std::string word;
            uint64_t chunk = 0, received = 0;
            if (words >> word >> chunk >> received && word == "progress") {
                EXPECT_LE(received, c.bounds.maxBytes) << e;
            }
        }
    }
}

TEST_P(HttpTest, CancelWhileWaitingForTheAnswer) {
    RawServer server([](RawServer& s, RawServer::Socket fd, int) {
        RawServer::ReadRequest(fd);
        s.WaitStop(60000);
    });
    Recorder recorder;
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    http.timeout = 30000;
    http.outbound = &recorder;
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    std::thread canceller([&] {
        std::this_thread::sleep_for(Ms(300));
        http.Cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, http.Download("slow", "slow.bin", 0));
    EXPECT_EQ(HttpStop::Cancelled, http.GetStop());
    EXPECT_LT(Since(t0), Ms(10000));
    canceller.join();
    EXPECT_TRUE(recorder.Events().empty());
    EXPECT_FALSE(fs::exists("slow.bin"));
}

TEST_P(HttpTest, CancelBetweenBlocksEndsTheTransferAndKeepsThePartialFile) {
    RawServer server([](RawServer& s, RawServer::Socket fd, int index) {
        RawServer::ReadRequest(fd);
        if (index == 0) {
            RawServer::Send(fd,
                            "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + Pattern(65536));
            s.WaitStop(60000);
        } else {
            RawServer::Send(fd, kOk);
        }
    });
    Recorder recorder;
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    http.outbound = &recorder;
    bool cancelled = false;
    // The first report waits until another thread has cancelled.
    recorder.onProgress = [&] {
        if (!cancelled) {
            cancelled = true;
            std::thread([&] { http.Cancel(); }).join();
        }
    };
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    EXPECT_EQ(0, http.Download("stream", "stream.bin", 0));
    EXPECT_EQ("cancelled", http.GetStopText());

    Events events = recorder.Events();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("begin stream 1048576", events[0]);
    std::istringstream progress(events[1]);
    std::string word;
    int chunk = 0, received = 0;
    progress >> word >> chunk >> received;
    EXPECT_EQ("progress", word);
    EXPECT_EQ(chunk, received);
    EXPECT_EQ("end " + std::to_string(received) + " 1048576", events[2]);
    EXPECT_EQ(Pattern(static_cast<size_t>(received)), testutil::ReadFile("stream.bin"));

    recorder.onProgress = nullptr;
    EXPECT_EQ(1, http.Download("again", "again.bin", 0));
}

TEST_P(HttpTest, CancelDuringAStalledReadRemovesThePartialFile) {
    RawServer server(AnswerThenStall);
    Recorder recorder;
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    http.outbound = &recorder;
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    int result = -1;
    std::thread downloader([&] { result = http.Download("stall", "stall.bin", 0); });
    ASSERT_TRUE(recorder.WaitFor("progress"));
    std::this_thread::sleep_for(Ms(300));  // the read is blocked by now
    auto t0 = std::chrono::steady_clock::now();
    http.Cancel();
    downloader.join();
    EXPECT_LT(Since(t0), Ms(5000));
    EXPECT_EQ(0, result);
    EXPECT_EQ(HttpStop::Cancelled, http.GetStop());
    EXPECT_EQ((Events{"begin stall 100000", "progress 1000 1000 100000"}), recorder.Events());
    EXPECT_FALSE(fs::exists("stall.bin"));
}

#if UPDATER_THREAD_CHECKS
// The channel belongs to its maker until a Download, then to the thread in Download: while it
// runs, every call of another thread but Cancel is caught. Once it returned, a thread that
// waited for it takes the channel.
TEST_P(HttpTest, OnlyCancelIsForOtherThreadsWhileADownloadRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const kCaught = "m_threadChecker: called on a thread it does not belong to";
    RawServer server(AnswerThenStall);
    Recorder recorder;
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    EXPECT_DEATH(std::thread([&] { (void)http.GetStop(); }).join(), kCaught);
    http.outbound = &recorder;
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    int result = -1;
    std::thread downloader([&] { result = http.Download("stall", "stall.bin", 0); });
    ASSERT_TRUE(recorder.WaitFor("progress"));
    EXPECT_DEATH(http.SetPath("dir"), kCaught);
    EXPECT_DEATH((void)http.GetValidator(), kCaught);
    EXPECT_DEATH(http.Close(), kCaught);
    EXPECT_DEATH(http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0), kCaught);
    http.Cancel();
    downloader.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(HttpStop::Cancelled, http.GetStop());
    http.Close();
}
#endif

TEST_P(HttpTest, ObserverExceptionFailsTheTransferAndIsNotPassedOn) {
    // The report that throws; the ones before it are made, none after it.
    struct Throwing : Recorder {
        void OnDownloadBegin(const std::string& r, int32_t s) override {
            Recorder::OnDownloadBegin(r, s);
            Throw("begin");
        }
        int32_t OnDownloadProgress(const std::string& r, int32_t c, int32_t n, int32_t s) override {
            Recorder::OnDownloadProgress(r, c, n, s);
            Throw("progress");
            return 0;
        }
        int32_t OnDownloadEnd(const std::string& r, int32_t n, int32_t s) override {
            Recorder::OnDownloadEnd(r, n, s);
            Throw("end");
            return 0;
        }
        void Throw(const char* report) {
            if (thrower == report) throw std::runtime_error(report);
        }
        std::string thrower;
    };
    struct Case {
        const char* thrower;
        Events events;
    } cases[] = {
        {"begin", {"begin f 2"}},
        {"progress", {"begin f 2", "progress 2 2 2"}},
        {"end", {"begin f 2", "progress 2 2 2", "end 2 2"}},
    };
    CaptureServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thrower);
        Throwing observer;
        observer.thrower = c.thrower;
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        http.outbound = &observer;
        ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
        int result = -1;
        EXPECT_NO_THROW(result = http.Download("f", "f.bin", 0));
        EXPECT_EQ(0, result);
        EXPECT_EQ("observer error", http.GetStopText());
        EXPECT_EQ(c.events, observer.Events());
        EXPECT_FALSE(fs::exists("f.bin"));
        http.outbound = nullptr;
        EXPECT_EQ(1, http.Download("f", "f.bin", 0));
        EXPECT_EQ("ok", testutil::ReadFile("f.bin"));
        fs::remove("f.bin");
    }
}

// max_speed: a channel in a capped share is held to it (the body comes at once from the
// server), and counts as transferring only while its Download runs. The floor is a quarter
// below the cap's time, so a first read before any pause cannot break it; no ceiling.
TEST_P(HttpTest, TheBandwidthShareHoldsAChannelToItsRate) {
    // libcurl's receive limit is an average over the transfer that it looks at between its
    // reads of the socket: a body of the test's size, already in the loopback buffers, is
    // read at once; over a longer transfer libcurl keeps to the average.
    if (std::string(GetParam().name) == "Curl")
        GTEST_SKIP() << "libcurl reads a buffered body at once";
    const std::string body = Pattern(48 * 1024);
    LocalServer server;
    server.Http().Get("/capped", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(body, "application/octet-stream");
    });
    server.Start();
    CBandwidthShare share;
    share.SetTotal(64 * 1024);
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    http.bandwidth = &share;
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(1, http.Download("capped", "capped.bin", 0));
    EXPECT_GE(Since(t0), Ms(750 * 3 / 4));
    EXPECT_EQ(body, testutil::ReadFile("capped.bin"));
    EXPECT_EQ(0, share.GetActive());
}

TEST_P(HttpTest, OneChannelReusesItsConnection) {
    std::mutex lock;
    std::vector<int> ports;
    LocalServer server;
    server.Http().Get("/f", [&](const httplib::Request& q, httplib::Response& r) {
        std::lock_guard<std::mutex> guard(lock);
        ports.push_back(q.remote_port);
        r.set_content("data", "text/plain");
    });
    server.Start();
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    EXPECT_EQ(1, http.Download("f", "a.bin", 0));
    EXPECT_EQ(1, http.Download("f", "b.bin", 0));
    http.Close();
    http.Cancel();  // on a closed channel: only the flag, which the next Download clears
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    EXPECT_EQ(1, http.Download("f", "c.bin", 0));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(3u, ports.size());
    EXPECT_EQ(ports[0], ports[1]);
#ifndef _WIN32
    // Not under Wine, whose WinHTTP keeps one pool of idle connections for the whole process:
    // a new session may be given the connection of a closed one.
    EXPECT_NE(ports[1], ports[2]);  // Close released the connection
#endif
}

#ifdef _WIN32
// The Windows form of the TLS table: the server is openssl s_server beside Wine, started by
// CTest (tls_server.sh, its folder in UPDATER_TEST_TLS_DIR), with a certificate of a test CA
// that is in no store. The channel must refuse it: WinHTTP checks the certificate against
// the system's store and the channel switches no check off. An accepted certificate cannot be
// shown here: Wine's root store is the Linux system's certificate files, read by Wine itself,
// which a test may not change (a certificate put into the prefix's root store is not read).
class HttpsStoreTest : public HttpTest {};
INSTANTIATE_FOR_TRANSPORTS(HttpsStoreTest);

TEST_P(HttpsStoreTest, ACertificateOfACaOutsideTheSystemStoreIsRefused) {
    const char* dir = std::getenv("UPDATER_TEST_TLS_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "no TLS server: CTest starts it (http.tls_server)";
    const int port = std::stoi(testutil::ReadFile(std::string(dir) + "/port"));
    struct Case {
        const char* name;
        const char* server;
        int secure;
    } cases[] = {
        {"secure channel", "127.0.0.1", 1},
        {"https prefix makes the channel secure", "https://127.0.0.1", 0},
        {"another host name as well", "localhost", 1},
        {"plain HTTP to the TLS port", "127.0.0.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        http.outbound = &recorder;
        ASSERT_EQ(1, http.Open(c.server, nullptr, nullptr, uint16_t(port), c.secure));
        EXPECT_EQ(0, http.Download("secret", "secret.bin", 0));
        EXPECT_EQ("network error", http.GetStopText());
        EXPECT_TRUE(recorder.Events().empty());
        EXPECT_FALSE(fs::exists("secret.bin"));
    }
    // The server was there: the refusals were the channel's checks, not a missing server.
    EXPECT_TRUE(testsocket::Connects(uint16_t(port)));
}
#endif  // _WIN32

// Not under Wine: the in-process TLS server is cpp-httplib's, a library built for Linux only,
// and the test CA is made with the openssl tool; the WinHTTP channel takes the system's store
// and switches no check off (WinHttpSetup).
#ifndef _WIN32

class HttpsTest : public HttpTest {
protected:
    static void SetUpTestSuite() { s_ca = new TestCa; }
    static void TearDownTestSuite() {
        delete s_ca;
        s_ca = nullptr;
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }
    static TestCa* s_ca;
};
TestCa* HttpsTest::s_ca = nullptr;
INSTANTIATE_FOR_TRANSPORTS(HttpsTest);

TEST_P(HttpsTest, CertificateAndHostNameAreVerified) {
    ASSERT_TRUE(s_ca->Ok());
    LocalServer server(s_ca->CertFile(), s_ca->KeyFile());
    server.Http().Get("/secret", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("tls", "text/plain");
    });
    CaptureServer plain;
    const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/secret";
    server.Http().Get(
        "/down", [&](const httplib::Request&, httplib::Response& r) { r.set_redirect(plainUrl); });
    server.Start();

    struct Case {
        const char* name;
        bool trustTestCa;
        const char* server;
        int secure;
        int result;
        const char* remote = "secret";
    } cases[] = {
        {"trusted CA", true, "127.0.0.1", 1, 1},
        {"https prefix makes the channel secure", true, "https://127.0.0.1", 0, 1},
        {"wrong host name", true, "localhost", 1, 0},
        {"CA only in the test store", false, "127.0.0.1", 1, 0},
        {"plain HTTP to the TLS port", true, "127.0.0.1", 0, 0},
        {"redirect from TLS to plain HTTP", true, "127.0.0.1", 1, 0, "down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trustTestCa)
            setenv("SSL_CERT_FILE", s_ca->CaFile().c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
        Recorder recorder;
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        http.outbound = &recorder;
        ASSERT_EQ(1, http.Open(c.server, nullptr, nullptr, server.Port(), c.secure));
        EXPECT_EQ(c.result, http.Download(c.remote, "secret.bin", 0));
        if (c.result == 1) {
            EXPECT_EQ("tls", testutil::ReadFile("secret.bin"));
            EXPECT_EQ((Events{"begin secret 3", "progress 3 3 3", "end 3 3"}), recorder.Events());
        } else {
            EXPECT_TRUE(recorder.Events().empty());
            EXPECT_FALSE(fs::exists("secret.bin"));
        }
        fs::remove("secret.bin");
    }
    EXPECT_EQ("", plain.Last());

    // The one-shot download takes the secure channel from the URL's scheme.
    setenv("SSL_CERT_FILE", s_ca->CaFile().c_str(), 1);
    EXPECT_EQ(1, UrlDownload(Transport(),
                             "https://127.0.0.1:" + std::to_string(server.Port()) + "/secret",
                             "once.bin", nullptr));
    EXPECT_EQ("tls", testutil::ReadFile("once.bin"));
}
#endif  // _WIN32

/*
 * Tests downloading one region of a file into a local file that already has its full length. A
 * canned server gives a fixed answer, a channel downloads with an HttpResume whose from and to
 * mark the region, and the test compares the result, the stop reason, the reported events, the
 * file and the request head the server saw. A region succeeds only when a 206 names exactly the
 * range and file length asked for and the body fills it. The first test tries the answers one by
 * one, the second runs two channels on one file at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CTempCurrentDir.h"
#include "CannedServer.h"
#include "Recorder.h"
#include "TestUtil.h"
#include "TransportParam.h"
#include "http/IHttpChannel.h"

using Events = std::vector<std::string>;

namespace {

class HttpRangeTest : public testing::Test, public WithTransport {};
INSTANTIATE_FOR_TRANSPORTS(HttpRangeTest);

// Bytes 5..9 of a 10-byte file asked for into a file that already holds 10 bytes: each answer
// a mirror may give, and what is left in the file. Nothing outside the region is ever written.
TEST_P(HttpRangeTest, AnswersToARegionRequest) {
    // Two cases differ only in how the short body is announced. A Content-Length of 3 that arrives
    // in full contradicts the range and stops as Range; a Content-Length of 5 with 2 bytes sent is
    // a broken connection and stops as Network.
    struct Case {
        const char* name;
        std::string answer;
        int result;
        HttpStop stop;
        // Empty when the answer is refused before a begin is reported. Sizes are the region's, not
        // the file's: "progress 5 5 5" is 5 new bytes, 5 so far, of 5.
        Events events;
        // The body past its range has no Content-Length, so only its bytes show the overrun: 7
        // against 5, and none of them is written.
        const char* after;
    } cases[] = {
        {"the region",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n"
         "\r\nfghij",
         1,
         HttpStop::None,
         {"begin a.zip 5", "progress 5 5 5", "end 5 5"},
         "-----fghij"},
        {"no range support: a whole body is refused",
         "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcdefghij",
         0,
         HttpStop::Range,
         {},
         "----------"},
        {"another start",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: 6\r\n"
         "\r\nefghij",
         0,
         HttpStop::Range,
         {},
         "----------"},
        {"another end",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-8/10\r\nContent-Length: 4\r\n"
         "\r\nfghi",
         0,
         HttpStop::Range,
         {},
         "----------"},
        {"another file length",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-9/12\r\nContent-Length: 5\r\n"
         "\r\nfghij",
         0,
         HttpStop::Range,
         {},
         "----------"},
        {"file length unknown",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-9/*\r\nContent-Length: 5\r\n"
         "\r\nfghij",
         0,
         HttpStop::Range,
         {},
         "----------"},
        {"no Content-Range",
         "HTTP/1.0 206 Partial Content\r\nContent-Length: 5\r\n\r\nfghij",
         0,
         HttpStop::Range,
         {},
         "----------"},
        {"a body shorter than its range",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 3\r\n"
         "\r\nfgh",
         0,
         HttpStop::Range,
         {"begin a.zip 5", "progress 3 3 5"},
         "-----fgh--"},
        {"cut: what came stays in its place",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n"
         "\r\nfg",
         0,
         HttpStop::Network,
         {"begin a.zip 5", "progress 2 2 5"},
         "-----fg---"},
        {"a body past its range",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\n\r\nfghijkl",
         0,
         HttpStop::TooLarge,
         {"begin a.zip 5"},
         "----------"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempCurrentDir dir("u_range");
        // Ten dashes, so a byte written at a wrong offset shows, and so does a file cut short or
        // extended.
        testutil::WriteFile("a.zip", "----------");
        CannedServer server(c.answer);
        Recorder recorder;
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        http.outbound = &recorder;
        ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
        HttpResume region;
        // The end is exclusive here but inclusive in HTTP: 5 and 10 go out as "bytes=5-9".
        region.from = 5;
        region.to = 10;
        EXPECT_EQ(c.result, http.Download("a.zip", "a.zip", 10, HttpBounds{10, 0}, &region));
        EXPECT_EQ(c.stop, http.GetStop());
        // Starting at byte 5 of a region does not count as resuming, so this stays 0 even on
        // success.
        EXPECT_EQ(0u, http.GetResumedFrom());
        EXPECT_EQ(c.events, recorder.Events());
        EXPECT_EQ(c.after, testutil::ReadFile("a.zip"));
        const std::string head = server.Head();
        EXPECT_NE(head.find("\r\nRange: bytes=5-9\r\n"), std::string::npos) << head;
        // The region carries no validator, so there is nothing to send as If-Range.
        EXPECT_EQ(head.find("If-Range:"), std::string::npos) << head;
    }
}

// Two channels fill the two halves of one file at the same time, each from its own mirror;
// the first half is asked for from byte 0, which an ordinary request never names.
TEST_P(HttpRangeTest, TwoChannelsFillOneFile) {
    CTempCurrentDir dir("u_range");
    // The file has its full length before either channel starts, so neither half depends on the
    // other finishing first.
    testutil::WriteFile("joined.zip", std::string(10, '\0'));
    CannedServer first(
        "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 0-5/10\r\nContent-Length: 6\r\n"
        "\r\nabcdef");
    CannedServer second(
        "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 6-9/10\r\nContent-Length: 4\r\n"
        "\r\nghij");
    // Stays -1 if a thread gives up at Open, which the checks after the join then report.
    int results[2] = {-1, -1};
    std::vector<std::thread> threads;
    const CannedServer* servers[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        // The index is copied because the loop moves on while the thread runs; what is taken by
        // reference lives until the join.
        threads.emplace_back([&, i] {
            const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
            IHttpChannel& http = *httpMade;
            if (!http.Open("127.0.0.1", nullptr, nullptr, servers[i]->Port(), 0)) return;
            HttpResume region;
            // The halves are [0, 6) and [6, 10): they meet without a gap or an overlap.
            region.from = i == 0 ? 0 : 6;
            region.to = i == 0 ? 6 : 10;
            results[i] = http.Download("j.zip", "joined.zip", 10, HttpBounds{10, 0}, &region);
        });
    }
    // Results and the file are read only after both threads have ended, so the slots need no lock.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(1, results[0]);
    EXPECT_EQ(1, results[1]);
    EXPECT_EQ("abcdefghij", testutil::ReadFile("joined.zip"));
    EXPECT_NE(first.Head().find("\r\nRange: bytes=0-5\r\n"), std::string::npos) << first.Head();
    EXPECT_NE(second.Head().find("\r\nRange: bytes=6-9\r\n"), std::string::npos);
}

}  // namespace

/*
 * Tests continuing a partial download, choosing the validator it is stored under, and sharing a
 * speed cap between channels. In the transfer tests a canned server gives a fixed answer, a
 * channel downloads from it, and the test compares the result, the local file and, where they
 * matter, the stop reason, the reported events and the request head. Passing an HttpResume is what
 * marks the target as a partial file: its from and validator become Range and If-Range, and a
 * failure leaves the file in place. The last test drives CBandwidthShare alone, without a server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "CTempCurrentDir.h"
#include "CannedServer.h"
#include "RawServer.h"
#include "Recorder.h"
#include "TestUtil.h"
#include "http/CBandwidthShare.h"
#include "TransportParam.h"
#include "http/IHttpChannel.h"

namespace fs = std::filesystem;
using Events = std::vector<std::string>;

namespace {

const char kWhole[] = "abcdefghij";
// The first five bytes of kWhole, so a correct join gives exactly kWhole.
const char kKept[] = "abcde";

class HttpResumeTest : public testing::Test, public WithTransport {};
INSTANTIATE_FOR_TRANSPORTS(HttpResumeTest);

}  // namespace

// A partial file of 5 of the 10 bytes, continued from byte 5 with the validator it was stored
// under: each answer a mirror may give, and what is left in the local file.
TEST_P(HttpResumeTest, AnswersToARangeRequest) {
    // A 206 is joined only if it starts at byte 5 and agrees on the length of 10; otherwise the
    // kept bytes stay untouched. A 200 is no failure here, unlike for a region request: its whole
    // body replaces the partial file.
    struct Case {
        const char* name;
        std::string answer;
        int result;
        HttpStop stop;
        // Becomes 5 as soon as the 206 is accepted, even if the transfer fails later; it is 0 when
        // the answer is refused or the whole file comes again.
        uint64_t resumedFrom;
        // Sizes here are the whole file's. For the cut answer, "progress 5 5 10" is the kept part
        // and "progress 2 7 10" the two bytes that came, leaving 7 in the file.
        Events events;
        const char* after;
    } cases[] = {
        {"joined",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n"
         "ETag: \"v1\"\r\n\r\nfghij",
         1,
         HttpStop::None,
         5,
         {"begin a.zip 10", "progress 5 5 10", "progress 5 10 10", "end 10 10"},
         kWhole},
        {"no range support: the whole file again",
         "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcdefghij",
         1,
         HttpStop::None,
         0,
         {"begin a.zip 10", "progress 10 10 10", "end 10 10"},
         kWhole},
        {"another start",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\n"
         "Content-Length: 10\r\n\r\nabcdefghij",
         0,
         HttpStop::Range,
         0,
         {},
         kKept},
        {"another length",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-11/12\r\n"
         "Content-Length: 7\r\n\r\nfghijkl",
         0,
         HttpStop::Range,
         0,
         {},
         kKept},
        {"no Content-Range",
         "HTTP/1.0 206 Partial Content\r\nContent-Length: 5\r\n\r\nfghij",
         0,
         HttpStop::Range,
         0,
         {},
         kKept},
        {"range refused",
         "HTTP/1.0 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n",
         0,
         HttpStop::Status,
         0,
         {},
         kKept},
        {"cut: what came is kept",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n"
         "\r\nfg",
         0,
         HttpStop::Network,
         5,
         {"begin a.zip 10", "progress 5 5 10", "progress 2 7 10"},
         "abcdefg"},
        {"past the cap",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\n\r\nfghijk",
         0,
         HttpStop::TooLarge,
         5,
         {"begin a.zip 10", "progress 5 5 10"},
         kKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempCurrentDir dir("u_resume");
        testutil::WriteFile("a.zip", kKept);
        CannedServer server(c.answer);
        Recorder recorder;
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        http.outbound = &recorder;
        ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
        HttpResume resume;
        // With no end set, the request is the open range "bytes=5-".
        resume.from = 5;
        // The quotes belong to the ETag and must reach If-Range unchanged. With If-Range a server
        // whose file has changed answers 200 with all of it, so old and new bytes are not joined.
        resume.validator = "\"v1\"";
        HttpBounds bounds;
        // The cap covers the kept bytes too: in the "past the cap" case 5 kept and 6 new make 11,
        // over 10, and none of the new bytes is written.
        bounds.maxBytes = 10;
        EXPECT_EQ(c.result, http.Download("a.zip", "a.zip", 10, bounds, &resume));
        EXPECT_EQ(c.stop, http.GetStop());
        EXPECT_EQ(c.resumedFrom, http.GetResumedFrom());
        EXPECT_EQ(c.events, recorder.Events());
        EXPECT_EQ(c.after, testutil::ReadFile("a.zip"));
        const std::string head = server.Head();
        EXPECT_NE(head.find("\r\nRange: bytes=5-\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nIf-Range: \"v1\"\r\n"), std::string::npos) << head;
    }
}

// The kept bytes of a continued transfer come as one report of their own right after the
// begin, so an observer can count them towards the bars without taking them as received now.
TEST_P(HttpResumeTest, KeptBytesAreReportedApart) {
    // Overrides the report of kept bytes, which in the test above shows up among the events as
    // "progress 5 5 10".
    struct KeptRecorder : Recorder {
        std::vector<std::string> kept;
        int32_t OnDownloadKept(const std::string&, int32_t k, int32_t received,
                               int32_t size) override {
            // The number of events so far fixes the order: 1 means that only the begin came
            // before.
            kept.push_back("kept " + std::to_string(k) + " " + std::to_string(received) + " " +
                           std::to_string(size) + " after " + std::to_string(Events().size()));
            return 0;
        }
    };
    CTempCurrentDir dir("u_resume");
    testutil::WriteFile("a.zip", kKept);
    CannedServer server(
        "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n"
        "ETag: \"v1\"\r\n\r\nfghij");
    KeptRecorder recorder;
    const std::unique_ptr<IHttpChannel> http = NewChannel();
    http->outbound = &recorder;
    ASSERT_EQ(1, http->Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    HttpResume resume;
    resume.from = 5;
    resume.validator = "\"v1\"";
    HttpBounds bounds;
    bounds.maxBytes = 10;
    EXPECT_EQ(1, http->Download("a.zip", "a.zip", 10, bounds, &resume));
    EXPECT_EQ(recorder.kept, std::vector<std::string>{"kept 5 5 10 after 1"});
    // The kept bytes are missing from the progress events, yet the running total includes them: 5
    // new, 10 so far.
    EXPECT_EQ(recorder.Events(), (Events{"begin a.zip 10", "progress 5 10 10", "end 10 10"}));
}

// The validator a partial is stored under: a strong ETag, else Last-Modified; an ordinary
// transfer sends neither Range nor If-Range, and a partial answer it never asked for fails.
TEST_P(HttpResumeTest, ValidatorsAndOrdinaryRequests) {
    // A weak ETag (W/) does not promise identical bytes, and If-Range does not accept one, so the
    // second case falls back to the date. With neither header the validator is empty.
    struct Case {
        std::string headers;
        std::string validator;
    } cases[] = {
        {"ETag: \"x1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n", "\"x1\""},
        {"ETag: W/\"x1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n",
         "Mon, 01 Jan 2024 00:00:00 GMT"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        CTempCurrentDir dir("u_resume");
        CannedServer server("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n" + c.headers + "\r\nok");
        const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
        IHttpChannel& http = *httpMade;
        ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
        EXPECT_EQ(1, http.Download("a", "a", 0));
        EXPECT_EQ(c.validator, http.GetValidator());
        // This search also rules out If-Range, whose name ends in the same text.
        EXPECT_EQ(std::string::npos, server.Head().find("Range:"));
    }
    CTempCurrentDir dir("u_resume");
    // The range 0-1/2 covers the whole file, yet the answer is refused because no range was asked
    // for.
    CannedServer server(
        "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 0-1/2\r\nContent-Length: "
        "2\r\n\r\nok");
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    EXPECT_EQ(0, http.Download("a", "a", 0));
    EXPECT_EQ(HttpStop::Range, http.GetStop());
    EXPECT_FALSE(fs::exists("a"));
}

// A failed transfer into a partial file leaves what came, where an ordinary one removes it.
TEST_P(HttpResumeTest, APartialTargetStaysAfterAFailure) {
    CTempCurrentDir dir("u_resume");
    // Announces 10 bytes and sends 3, so the transfer breaks off after "abc".
    CannedServer server("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    const std::unique_ptr<IHttpChannel> httpMade = NewChannel();
    IHttpChannel& http = *httpMade;
    ASSERT_EQ(1, http.Open("127.0.0.1", nullptr, nullptr, server.Port(), 0));
    // Left at its defaults: nothing is resumed, and passing it is enough to keep the file after a
    // failure.
    HttpResume fresh;
    EXPECT_EQ(0, http.Download("a", "kept", 10, HttpBounds{}, &fresh));
    EXPECT_EQ("abc", testutil::ReadFile("kept"));
    // The same request without an HttpResume: the incomplete file is removed.
    EXPECT_EQ(0, http.Download("a", "gone", 10));
    EXPECT_FALSE(fs::exists("gone"));
}

// max_speed in KB/s, split between the channels transferring at the moment.
TEST(BandwidthShare, SplitsTheCapBetweenActiveChannels) {
    // Zero and negative settings both give 0, which stands for no cap.
    EXPECT_EQ(0u, CBandwidthShare::BytesPerSecond(0));
    EXPECT_EQ(0u, CBandwidthShare::BytesPerSecond(-5));
    EXPECT_EQ(2048u * 1024, CBandwidthShare::BytesPerSecond(2048));
    // Multiplying this by 1024 would overflow, so the result is limited to 2^50.
    EXPECT_EQ(uint64_t(1) << 50, CBandwidthShare::BytesPerSecond(INT64_MAX));

    CBandwidthShare share;
    EXPECT_EQ(0u, share.Share());  // no cap
    share.SetTotal(CBandwidthShare::BytesPerSecond(2048));
    // 2048 * 1024 = 2097152; with two channels joined each gets half, 1048576.
    EXPECT_EQ(2097152u, share.Share());  // nobody transferring: a starter gets it all
    share.Join();
    EXPECT_EQ(2097152u, share.Share());
    share.Join();
    EXPECT_EQ(1048576u, share.Share());
    share.Leave();  // one extracts, the other has the whole cap
    EXPECT_EQ(2097152u, share.Share());
    // One channel is still joined after the Leave, so the next two joins make three, and a total
    // of 3 gives each 1. A share of 0 would read as no cap.
    share.SetTotal(3);
    share.Join();
    share.Join();
    EXPECT_EQ(1u, share.Share());  // rounding never makes a share of 0
    // The cap can be lifted while channels are joined; 0 then means unlimited for them, not
    // stopped.
    share.SetTotal(0);
    EXPECT_EQ(0u, share.Share());
}

// The throughput probe against canned mirrors whose bodies come at set paces (far apart, so
// the order cannot depend on the machine's load): ranges, mirrors without them, failures,
// the early end and cancellation.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "CPacedServer.h"
#include "CTempDir.h"
#include "TestSocket.h"
#include "TestUtil.h"
#include "TransportParam.h"
#ifndef _WIN32
#include "http/CMirrorProbe.h"
#endif

namespace {

using State = MirrorProbeFigure::State;

constexpr const char* kArchive = "/game/1/f/big.bin.zip";

// Mirrors serving one archive, each at its own pace (0: unpaced).
class MirrorProbeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::WriteFile(m_root / "game/1/f/big.bin.zip", std::string(1 << 20, 'x'));
        testutil::WriteFile(m_root / "game/1/f/small.bin.zip", std::string(1000, 's'));
    }

    CPacedServer& Mirror(uint64_t pace) {
        m_servers.push_back(std::make_unique<CPacedServer>(m_root.Path()));
        m_servers.back()->SetPace(pace);
        return *m_servers.back();
    }
    void StartAll() {
        for (auto& s : m_servers) ASSERT_TRUE(s->Start());
    }
    std::vector<std::string> Urls(const std::string& path = kArchive) const {
        std::vector<std::string> urls;
        for (auto& s : m_servers) urls.push_back(s->Url() + path);
        return urls;
    }

    CTempDir m_root{"u_probe"};
    std::vector<std::unique_ptr<CPacedServer>> m_servers;
};

// The probe as the engine runs it: through each transport.
class MirrorProbeTest : public MirrorProbeFixture, public WithTransport {
protected:
    // One probe of every mirror's archive.
    std::vector<MirrorProbeFigure> Probe(uint64_t bytes, uint32_t deadlineMs, size_t enough = 2) {
        MirrorProbeOptions options;
        options.bytes = bytes;
        options.deadlineMs = deadlineMs;
        options.enough = enough;
        return Transport().ProbeMirrors(Urls(), options, nullptr);
    }
};
INSTANTIATE_FOR_TRANSPORTS(MirrorProbeTest);

#ifndef _WIN32
// CMirrorProbe's own members (Cancel, Cancelled, a second Run of one object).
class CurlMirrorProbeTest : public MirrorProbeFixture {};
#endif

// Every probe runs to its end: the figures keep the paces' order, 10x and more apart. The
// time of a figure includes the connection's set-up, which a loaded machine may stretch by
// tens of milliseconds: the paced bodies take 0.1 s and more.
TEST_P(MirrorProbeTest, FiguresFollowThePaces) {
    for (uint64_t pace : {48u << 10, 0u, 480u << 10}) Mirror(pace);
    StartAll();
    const std::vector<MirrorProbeFigure> f = Probe(64 << 10, 60000, 0);  // all of them
    ASSERT_EQ(f.size(), 3u);
    for (const MirrorProbeFigure& one : f) {
        EXPECT_EQ(one.state, State::Measured) << one.reason;
        EXPECT_TRUE(one.complete);
        EXPECT_EQ(one.status, 206);
        EXPECT_EQ(one.bytes, 64u << 10);
    }
    EXPECT_GT(f[1].BytesPerSecond(), f[2].BytesPerSecond());
    EXPECT_GT(f[2].BytesPerSecond(), f[0].BytesPerSecond());
    for (auto& s : m_servers)
        EXPECT_EQ(s->Requests(),
                  std::vector<std::string>{std::string(kArchive) + " bytes=0-65535"});
}

// Once two have brought every byte, the rest are measured by what they have: the slow ones
// (a minute for their share at 1 KB/s) never complete.
TEST_P(MirrorProbeTest, EndsOnceTheBestAreKnown) {
    for (uint64_t pace : {1u << 10, 0u, 1u << 10, 0u}) Mirror(pace);
    StartAll();
    const std::vector<MirrorProbeFigure> f = Probe(64 << 10, 120000);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_TRUE(f[1].complete);
    EXPECT_TRUE(f[3].complete);
    for (int slow : {0, 2}) {
        SCOPED_TRACE(slow);
        EXPECT_FALSE(f[size_t(slow)].complete);
        EXPECT_NE(f[size_t(slow)].state, State::Failed);
        EXPECT_LT(f[size_t(slow)].bytes, 64u << 10);
        EXPECT_LT(f[size_t(slow)].BytesPerSecond(), f[1].BytesPerSecond());
    }
}

// A mirror without ranges answers 200 with the whole file: its first bytes are measured and
// the rest is not read. A body shorter than the probe is measured whole.
TEST_P(MirrorProbeTest, WholeAnswersAndShortBodies) {
    Mirror(0).SetRanges(false);
    Mirror(0);
    StartAll();
    MirrorProbeOptions options;
    options.bytes = 64 << 10;
    options.deadlineMs = 60000;
    std::vector<MirrorProbeFigure> f = Transport().ProbeMirrors(Urls(), options, nullptr);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].status, 200);
    EXPECT_EQ(f[1].status, 206);
    for (const MirrorProbeFigure& one : f) {
        EXPECT_EQ(one.state, State::Measured);
        EXPECT_TRUE(one.complete);
        EXPECT_EQ(one.bytes, 64u << 10);
        EXPECT_GT(one.BytesPerSecond(), 0u);
    }

    f = Transport().ProbeMirrors(Urls("/game/1/f/small.bin.zip"), options, nullptr);
    for (const MirrorProbeFigure& one : f) {
        EXPECT_EQ(one.state, State::Measured);
        EXPECT_TRUE(one.complete);
        EXPECT_EQ(one.bytes, 1000u);
    }
}

// Failures are figures with a reason, never a longer wait for the others.
TEST_P(MirrorProbeTest, FailuresAreFigures) {
    Mirror(0).SetStatus(".zip", 404);
    Mirror(0).SetStatus(".zip", 500);
    Mirror(0);
    StartAll();
    std::vector<std::string> urls = Urls();
    urls.push_back("http://127.0.0.1:" + std::to_string(testsocket::FreePort()) + kArchive);
    urls.push_back("ftp://127.0.0.1/x");
    MirrorProbeOptions options;
    options.bytes = 64 << 10;
    options.deadlineMs = 60000;
    const std::vector<MirrorProbeFigure> f = Transport().ProbeMirrors(urls, options, nullptr);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[0].state, State::Failed);
    EXPECT_EQ(f[0].reason, "status 404");
    EXPECT_EQ(f[1].reason, "status 500");
    EXPECT_EQ(f[2].state, State::Measured);
    for (size_t i : {3u, 4u}) {
        EXPECT_EQ(f[i].state, State::Failed);
        EXPECT_FALSE(f[i].reason.empty());
        EXPECT_EQ(f[i].BytesPerSecond(), 0u);
    }
}
// The libcurl probe alone (the WinHTTP one is a function of the transport: the owner's flag
// below ends it).
#ifndef _WIN32

// Stopped from another thread, or by the owner's flag, while every mirror trickles: Run ends
// at once (long before its deadline of minutes), every figure failed as cancelled. A probe
// after that runs normally.
TEST_F(CurlMirrorProbeTest, CancelEndsTheProbe) {
    for (int i = 0; i < 3; ++i) Mirror(256);
    StartAll();
    CMirrorProbe::Options options;
    options.bytes = 64 << 10;
    options.deadlineMs = 600000;
    std::atomic<int32_t> flag{0};
    CMirrorProbe probe;
    for (bool byFlag : {false, true}) {
        SCOPED_TRACE(byFlag);
        const size_t seen = m_servers[2]->Requests().size();
        options.cancel = byFlag ? &flag : nullptr;
        std::thread stopper([&] {
            for (int i = 0; i < 2000 && m_servers[2]->Requests().size() == seen; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (byFlag)
                flag.store(1);
            else
                probe.Cancel();
        });
        const std::vector<MirrorProbeFigure> f = probe.Run(Urls(), options);
        stopper.join();
        EXPECT_TRUE(probe.Cancelled());
        ASSERT_EQ(f.size(), 3u);
        for (const MirrorProbeFigure& one : f) {
            EXPECT_EQ(one.state, State::Failed);
            EXPECT_EQ(one.reason, "cancelled");
        }
        flag.store(0);
    }
    CPacedServer fast(m_root.Path());
    ASSERT_TRUE(fast.Start());
    options.cancel = nullptr;
    const std::vector<MirrorProbeFigure> f = probe.Run({fast.Url() + kArchive}, options);
    EXPECT_FALSE(probe.Cancelled());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].complete);
}
#endif

// The deadline bounds the whole probe: what trickles is measured by what came, or counts as
// no data, and nothing is complete.
TEST_P(MirrorProbeTest, TheDeadlineBoundsTheProbe) {
    Mirror(1 << 10).SetDelay(".zip", 120000);
    Mirror(1 << 10);
    StartAll();
    const std::vector<MirrorProbeFigure> f = Probe(512 << 10, 300);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].state, State::NoData);
    EXPECT_FALSE(f[1].complete);
    EXPECT_NE(f[1].state, State::Failed);
}

// The owner's flag, set before the probe, ends it at once and says so; without it the same
// transport measures.
TEST_P(MirrorProbeTest, TheOwnersFlagEndsTheProbe) {
    Mirror(0);
    StartAll();
    MirrorProbeOptions options;
    options.bytes = 64 << 10;
    options.deadlineMs = 600000;
    std::atomic<int32_t> flag{1};
    options.cancel = &flag;
    bool cancelled = false;
    std::vector<MirrorProbeFigure> f = Transport().ProbeMirrors(Urls(), options, &cancelled);
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].state, State::Failed);
    EXPECT_EQ(f[0].reason, "cancelled");
    flag.store(0);
    f = Transport().ProbeMirrors(Urls(), options, &cancelled);
    EXPECT_FALSE(cancelled);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].complete);
}

}  // namespace

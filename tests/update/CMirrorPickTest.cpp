// Mirror choice by throughput: the ranking of probe figures, the run's figures that move a
// worker, and update runs against canned mirrors of far different speeds.
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "CPacedServer.h"
#include "EngineTestUtil.h"
#include "update/CMirrorRanking.h"
#include "update/CMirrorRates.h"
#include "update/CPUpdate.h"

namespace {

using State = MirrorProbeFigure::State;

MirrorMeasure Measure(int32_t slot, State state, uint64_t bytes = 0, uint64_t micros = 0) {
    MirrorMeasure m{slot, {}};
    m.figure.state = state;
    m.figure.bytes = bytes;
    m.figure.micros = micros;
    return m;
}

TEST(MirrorRanking, ThroughputFirstThenTheUnmeasuredInVersionFileOrder) {
    struct Case {
        const char* what;
        std::vector<MirrorMeasure> measures;  // version-file order
        std::vector<int32_t> rank;
    } cases[] = {
        {"by rate",
         {Measure(2, State::Measured, 100, 1000), Measure(0, State::Measured, 100, 10),
          Measure(3, State::Measured, 100, 100), Measure(1, State::Measured, 100, 100000)},
         {0, 3, 2, 1}},
        {"equal rates keep the version-file order",
         {Measure(1, State::Measured, 200, 20), Measure(3, State::Measured, 100, 10),
          Measure(0, State::Measured, 50, 50)},
         {1, 3, 0}},
        {"a slow measured one before one without data, before a failed one",
         {Measure(0, State::Failed), Measure(1, State::NoData),
          Measure(2, State::Measured, 1, 1000000), Measure(3, State::Failed)},
         {2, 1, 0, 3}},
        {"nothing measured: the version-file order",
         {Measure(3, State::Failed), Measure(1, State::NoData), Measure(2, State::Failed)},
         {1, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CMirrorRanking::Rank(c.measures), c.rank);
    }
}

TEST(MirrorRates, AWorkerMovesOnlyForAFarBetterValidMirror) {
    const uint64_t big = CMirrorRates::kMeaningfulBytes;
    struct Case {
        const char* what;
        uint32_t valid;
        std::vector<std::pair<int, uint64_t>> figures;  // slot, bytes/s
        int slot;
        uint64_t bytes, micros;
        int move;
    } cases[] = {
        {"under a third of the best", 0xF, {{1, 3000000}, {2, 9000000}}, 0, big, 1000000, 2},
        {"a third exactly stays", 0x7, {{1, uint64_t(big) * 3}}, 0, big, 1000000, -1},
        {"a short transfer says nothing", 0xF, {{1, 900000000}}, 0, big - 1, 1000000, -1},
        {"only valid mirrors", 0x3, {{2, 900000000}, {1, 10}}, 0, big, 1000000, -1},
        {"its own old figure is replaced", 0x3, {{0, 900000000}, {1, 90000}}, 0, big, 1000000, -1},
        {"no figure of another yet", 0x3, {}, 1, big, 1000000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMirrorRates rates;
        rates.Reset(c.valid);
        for (auto [slot, rate] : c.figures) rates.Set(slot, rate);
        EXPECT_EQ(rates.Record(c.slot, c.bytes, c.micros), c.move);
    }
    // A recorded transfer becomes its mirror's figure for the others.
    CMirrorRates rates;
    rates.Reset(0x3);
    EXPECT_EQ(rates.Record(1, big * 100, 1000000), -1);
    EXPECT_EQ(rates.Get(1), big * 100);
    EXPECT_EQ(rates.Record(0, big, 1000000), 1);
}

// Mirrors made of one published tree, each a canned server at its own pace; the release is
// published with their addresses, and the local list names them so the first run knows all.
class MirrorPickTest : public ::testing::Test {
protected:
    CPacedServer& Mirror(uint64_t pace) {
        m_servers.push_back(std::make_unique<CPacedServer>(m_mirror.Path()));
        m_servers.back()->SetPace(pace);
        return *m_servers.back();
    }

    void Publish(const std::vector<std::pair<std::string, size_t>>& files) {
        std::string mirrors;
        U_HEADER local = MakeHeader("game", 0, 0);
        for (size_t i = 0; i < m_servers.size(); ++i) {
            ASSERT_TRUE(m_servers[i]->Start());
            mirrors += " --mirror " + m_servers[i]->Url();
            CopyField(local.mirror_url[i], m_servers[i]->Url());
        }
        uint32_t seed = 1;
        for (const auto& [name, size] : files) {
            std::string data(size, '\0');
            for (char& c : data) c = char((seed = seed * 1103515245u + 12345u) >> 16);
            WriteFile(m_release / name, data, 1700000000);
        }
        auto [rc, out] = RunCommand(std::string(U_PUBLISH_EXE) + " --release " + m_release.Path() +
                                    " --name game --version 1 --out " + m_mirror.Path() + mirrors +
                                    " --unsigned");
        ASSERT_EQ(rc, 0) << out;
        WriteFile("u_dat.dat", DatBytes(local, {}));
    }

    int Run() {
        CPUpdate engine;
        CRecorder rec;
        engine.SetOutbound(&rec);
        if (!engine.Create() || engine.Update(0) != 1) return engine.GetLastError();
        EXPECT_NE(rec.WaitEnd(120000), -1);
        return engine.GetLastError();
    }

    // Requests for item archives, the probe's ranges apart.
    static size_t ItemRequests(const CPacedServer& s) {
        size_t n = 0;
        for (const std::string& r : s.Requests())
            n += r.find("/f/") != std::string::npos && r.find("bytes=") == std::string::npos;
        return n;
    }

    static std::string Port(const CPacedServer& s) { return std::to_string(s.Port()); }

    CUpdateSandbox m_box;
    CTempDir m_mirror{"u_mirror"};
    CTempDir m_release{"u_release"};
    std::vector<std::unique_ptr<CPacedServer>> m_servers;
};

// Three mirrors answer the version file at once but send at 512 KB/s; the fourth is far
// faster but answers the version file last, so the version-file times leave it out. The
// probe puts it on a channel, and it serves items.
TEST_F(MirrorPickTest, TheFastMirrorOfFourGetsAChannel) {
    for (int i = 0; i < 3; ++i) Mirror(512 << 10);
    CPacedServer& fast = Mirror(0);
    fast.SetDelay("u_ver.dat", 50);
    std::vector<std::pair<std::string, size_t>> files = {{"big.bin", 1 << 20}};
    for (int i = 0; i < 8; ++i) files.push_back({"small" + std::to_string(i) + ".bin", 8 << 10});
    Publish(files);
    EXPECT_EQ(Run(), 0) << m_box.Log();

    const std::string log = m_box.Log();
    // Each mirror measured once, on the largest archive.
    for (auto& s : m_servers)
        EXPECT_NE(log.find("CreateHttp : throughput (url:" + s->Url() + "/game/1/f/big.bin.zip"),
                  std::string::npos)
            << log;
    const std::string pick = "CreateHttp : mirror pick (http:";
    const size_t at = log.find(pick + "0, url:" + fast.Url() + ")") != std::string::npos
                          ? log.find(pick + "0, url:" + fast.Url() + ")")
                          : log.find(pick + "1, url:" + fast.Url() + ")");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string channel = log.substr(at + pick.size(), 1);
    EXPECT_NE(log.find("CreateHttp : http reopen success (http:" + channel +
                           ", server:127.0.0.1, port:" + Port(fast) + ")",
                       at),
              std::string::npos)
        << log;
    // Each channel's opening is told once, as with two mirrors; the pick's opening apart.
    EXPECT_EQ(Count(log, "CreateHttp : http open success (http:0,"), 1u) << log;
    EXPECT_EQ(Count(log, "CreateHttp : http open success (http:1,"), 1u) << log;
    EXPECT_GT(ItemRequests(fast), 0u);
    EXPECT_EQ(ReadFile(m_box.Prog("big.bin")).size(), size_t(1 << 20));
}

// Two mirrors: nothing to choose at the start; the worker on the slow one sees its transfer
// far below the other mirror's and moves to it for its next item.
TEST_F(MirrorPickTest, AWorkerOnASlowMirrorMoves) {
    CPacedServer& slow = Mirror(512 << 10);
    CPacedServer& fast = Mirror(0);
    fast.SetDelay("u_ver.dat", 50);
    std::vector<std::pair<std::string, size_t>> files;
    files.reserve(8);
    for (int i = 0; i < 8; ++i) files.push_back({"part" + std::to_string(i) + ".bin", 768 << 10});
    Publish(files);
    EXPECT_EQ(Run(), 0) << m_box.Log();

    const std::string log = m_box.Log();
    EXPECT_EQ(log.find("CreateHttp : throughput"), std::string::npos) << log;
    EXPECT_NE(log.find("CreateHttp : http open success (http:0, server:127.0.0.1, port:" +
                       Port(slow) + ")"),
              std::string::npos)
        << log;
    const size_t move = log.find("DownloadThreadProc : mirror move (http:0, from:" + slow.Url());
    ASSERT_NE(move, std::string::npos) << log;
    EXPECT_NE(log.find("to:" + fast.Url(), move), std::string::npos);
    EXPECT_NE(log.find("DownloadThreadProc : http open success (http:0, server:127.0.0.1, port:" +
                           Port(fast) + ")",
                       move),
              std::string::npos)
        << log;
    EXPECT_EQ(ItemRequests(slow), 1u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ReadFile(m_box.Prog("part" + std::to_string(i) + ".bin")).size(),
                  size_t(768 << 10));
}

// A mirror fast for its first 600 KiB and then sending 2 KiB/s: the worker on it does not keep
// the connection for the rest of the item (ten minutes here) but stops once its transfer has
// stayed far below the other mirror's figure, keeps its bytes and continues the item there
// with a range request.
TEST_F(MirrorPickTest, ATransferThatSlowsDownMovesWhileItRuns) {
    CPacedServer& gamed = Mirror(0);
    gamed.SetSlowAfter(600 << 10, 2 << 10);
    CPacedServer& fast = Mirror(0);
    fast.SetDelay("u_ver.dat", 50);
    std::vector<std::pair<std::string, size_t>> files;
    files.reserve(4);
    for (int i = 0; i < 4; ++i) files.push_back({"part" + std::to_string(i) + ".bin", 2 << 20});
    Publish(files);
    EXPECT_EQ(Run(), 0) << m_box.Log();

    const std::string log = m_box.Log();
    const size_t move = log.find("DownloadThreadProc : mirror move (http:0, from:" + gamed.Url());
    ASSERT_NE(move, std::string::npos) << log;
    EXPECT_NE(log.find("to:" + fast.Url(), move), std::string::npos) << log;
    EXPECT_EQ(ItemRequests(gamed), 1u) << log;
    // The moved item goes on from what came, on the fast mirror.
    size_t ranges = 0;
    for (const std::string& r : fast.Requests()) {
        const size_t at = r.find(" bytes=");
        if (r.find("/f/part") == std::string::npos || at == std::string::npos) continue;
        ++ranges;
        EXPECT_GE(std::strtoull(r.c_str() + at + 7, nullptr, 10), uint64_t(512 << 10)) << r;
    }
    EXPECT_EQ(ranges, 1u) << log;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ReadFile(m_box.Prog("part" + std::to_string(i) + ".bin")).size(),
                  size_t(2 << 20));
}

// Stop while the probe waits for trickling mirrors: the run ends there, before any figure or
// pick is written and before any item is fetched.
TEST_F(MirrorPickTest, StopDuringTheProbeEndsTheRun) {
    for (int i = 0; i < 3; ++i) Mirror(1 << 10);
    Publish({{"big.bin", 1 << 20}});
    CPUpdate engine;
    CRecorder rec;
    engine.SetOutbound(&rec);
    ASSERT_TRUE(engine.Create());
    ASSERT_EQ(engine.Update(0), 1);
    const auto probed = [&] {
        for (const std::string& r : m_servers[2]->Requests())
            if (r.find("bytes=") != std::string::npos) return true;
        return false;
    };
    for (int i = 0; i < 2000 && !probed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(probed()) << m_box.Log();
    engine.Stop();
    EXPECT_EQ(rec.WaitEnd(30000), 0);
    EXPECT_EQ(engine.GetLastError(), 3060);
    const std::string log = m_box.Log();
    EXPECT_EQ(log.find("CreateHttp : throughput"), std::string::npos) << log;
    EXPECT_EQ(log.find("CreateHttp : mirror pick"), std::string::npos) << log;
    EXPECT_EQ(log.find("DownloadThreadProc : start"), std::string::npos) << log;
    for (auto& s : m_servers) EXPECT_EQ(ItemRequests(*s), 0u);
}

}  // namespace

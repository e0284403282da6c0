// Chunked items end to end from nginx: a file published in chunks (u_publish with a lowered
// threshold, so a test pack is a few MB) updated from a local copy of another version or a
// damaged one fetches only the chunks it lacks; a changed map, a wrong chunk, a mirror without
// ranges, a stopped run and an updater that does not use the chunks all end with the exact
// file or a clear failure, never a wrong file.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CNginxServer.h"
#include "EngineTestUtil.h"
#include "update/CPUpdate.h"

namespace {

constexpr const char* kRequest = "GET /game/%d/f/pack.bin.zip HTTP/1.0 ";

// Which workers fetched the pack.
class CPackRecorder : public CRecorder {
public:
    void OnItemBegin(int worker, const char* file_name, int size) override {
        CRecorder::OnItemBegin(worker, file_name, size);
        std::lock_guard<std::mutex> g(m);
        if (std::string(file_name) == "pack.bin") ++packBegins[worker & 1];
    }
    int packBegins[2] = {0, 0};
};

class ChunkedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Start(m_mirror.Path(), m_nginxExtra)) << m_nginx.Error();
    }

    // Publishes content as pack.bin of version, chunked above 1 MiB.
    void Publish(int version, const std::string& content) {
        WriteFile(m_release / "pack.bin", content);
        WriteFile(m_release / "small.txt", "v" + std::to_string(version));
        auto [rc, out] = RunCommand(std::string(U_PUBLISH_EXE) + " --release " +
                                    m_release.Path() + " --name game --version " +
                                    std::to_string(version) + " --out " + m_mirror.Path() +
                                    " --mirror " + m_nginx.Url() +
                                    " --unsigned --chunk-above 1048576");
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(fs::exists(Archive(version) + ".cmap"));
    }
    std::string Archive(int version) const {
        return m_mirror / ("game/" + std::to_string(version) + "/f/pack.bin.zip");
    }

    // One run (full check when asked); stopped once stopAfter bytes came (0: never). The
    // last error.
    int Run(CRecorder& rec, int fullCheck = 0, long long stopAfter = 0, bool chunked = true) {
        CPUpdate engine;
        engine.SetChunkedUpdates(chunked);
        engine.SetOutbound(&rec);
        const int created = fs::exists(m_box.Prog("u_dat.dat"))
                                ? engine.Create()
                                : engine.Create(m_nginx.Url(), "", "game");
        if (!created || engine.Update(fullCheck) != 1) return engine.GetLastError();
        for (int i = 0; stopAfter > 0 && i < 400; ++i) {
            {
                std::lock_guard<std::mutex> g(rec.m);
                if (rec.progressBytes > stopAfter) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (stopAfter > 0) engine.Stop();
        EXPECT_NE(rec.WaitEnd(), -1) << "no OnEndUpdate";
        m_remaining = engine.GetRemainCount();
        return engine.GetLastError();
    }

    // The archive's requests served since mark: 206 and 200 answers.
    std::pair<size_t, size_t> Served(int version, size_t mark) const {
        char request[96];
        snprintf(request, sizeof request, kRequest, version);
        const std::string log = m_nginx.AccessLog().substr(mark);
        return {Count(log, std::string(request) + "206 "), Count(log, std::string(request) + "200 ")};
    }

    void ExpectNoTemporaries() {
        for (const char* name : {"~u_stage", "~u_part", "~u_temp0.tmp", "~u_temp1.tmp"})
            EXPECT_FALSE(fs::exists(m_box.Prog(name))) << name << "\n" << m_box.Log();
    }

    // Version 1 installed, then version 2 published: 6 MiB with scattered rewrites, an
    // insertion and an appended tail.
    void InstallThenChange() {
        m_v1 = RandomBytes(6u << 20, 5);
        Publish(1, m_v1);
        CRecorder rec;
        ASSERT_EQ(Run(rec), 0) << m_box.Log();
        ASSERT_EQ(ReadFile(m_box.Prog("pack.bin")), m_v1);
        m_v2 = m_v1;
        for (size_t at : {size_t(300000), size_t(2500000), size_t(5000000)})
            m_v2.replace(at, 20000, RandomBytes(20000, uint32_t(at)));
        m_v2.insert(4000000, RandomBytes(100000, 6));
        m_v2 += RandomBytes(200000, 7);
        Publish(2, m_v2);
    }

    CTempDir m_mirror{"u_mirror"};
    CTempDir m_release{"u_release"};
    CUpdateSandbox m_box;
    std::string m_nginxExtra;
    CNginxServer m_nginx;
    std::string m_v1, m_v2;
    int m_remaining = -1;
};

class ChunkedNoRangesTest : public ChunkedTest {
protected:
    ChunkedNoRangesTest() { m_nginxExtra = "max_ranges 0;"; }
};

class ChunkedSlowTest : public ChunkedTest {
protected:
    ChunkedSlowTest() {
        m_nginxExtra = "location /game/2/ { sendfile_max_chunk 16k; limit_rate 256k; }";
    }
};

}  // namespace

// Another version installed: only the changed chunks come, in a few range requests; the bars
// count what came, and the log says what was reused and fetched.
TEST_F(ChunkedTest, AnotherVersionFetchesOnlyTheChangedChunks) {
    InstallThenChange();
    const size_t mark = m_nginx.AccessLog().size();
    CRecorder rec;
    ASSERT_EQ(Run(rec), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("pack.bin")), m_v2);
    EXPECT_EQ(ReadFile(m_box.Prog("small.txt")), "v2");
    EXPECT_EQ(m_remaining, 0);
    ExpectNoTemporaries();
    const auto [partial, whole] = Served(2, mark);
    EXPECT_EQ(whole, 0u) << m_nginx.AccessLog().substr(mark);
    EXPECT_GE(partial, 3u);
    EXPECT_LE(partial, 8u);
    const uint64_t archive = fs::file_size(Archive(2));
    std::lock_guard<std::mutex> g(rec.m);
    // The changes touch about 600 KB; each costs at most a few chunks of 64 KiB around it.
    EXPECT_LT(uint64_t(rec.progressBytes), 2000000u);
    EXPECT_GT(uint64_t(rec.progressBytes), 300000u);
    ASSERT_EQ(rec.starts.size(), 1u);
    // The total names the chunks' bytes and the small file's archive, not the pack's archive.
    EXPECT_LT(uint64_t(rec.starts[0].first), archive / 2);
    EXPECT_EQ(uint64_t(rec.starts[0].first), uint64_t(rec.progressBytes));
    const std::string log = m_box.Log();
    EXPECT_NE(log.find("DownloadAndUnzip : chunks done (url:f/pack.bin.zip, reused:"),
              std::string::npos)
        << log;

    // Stamped as an extraction stamps it: the next run finds nothing to fetch.
    CRecorder next;
    ASSERT_EQ(Run(next), 0) << m_box.Log();
    std::lock_guard<std::mutex> n(next.m);
    EXPECT_EQ(next.starts.at(0), (std::pair<int64_t, int>{0, 0}));
}

// A damaged file found by the full check: only its damaged chunks come.
TEST_F(ChunkedTest, TheFullCheckRepairsOnlyTheDamagedChunks) {
    m_v1 = RandomBytes(5u << 20, 8);
    Publish(1, m_v1);
    CRecorder first;
    ASSERT_EQ(Run(first), 0) << m_box.Log();
    // Same size and time, other bytes: only the CRC tells.
    const fs::path pack = m_box.Prog("pack.bin");
    const auto time = fs::last_write_time(pack);
    std::string damaged = m_v1;
    damaged[1234567] ^= 0x55;
    damaged[4000000] ^= 0x55;
    WriteFile(pack, damaged);
    fs::last_write_time(pack, time);
    const size_t mark = m_nginx.AccessLog().size();
    CRecorder rec;
    ASSERT_EQ(Run(rec, 1), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(pack), m_v1);
    const auto [partial, whole] = Served(1, mark);
    EXPECT_EQ(whole, 0u);
    EXPECT_EQ(partial, 2u) << m_nginx.AccessLog().substr(mark);
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_LE(uint64_t(rec.progressBytes), 2u * (256u << 10) + 1024u);
}

// What does not hold up falls back to the whole archive, or fails: a changed map and a
// mirror refused chunks come whole; a wrong chunk and a wrong whole archive fail the item
// and leave the installed file as it was.
TEST_F(ChunkedTest, AFaultyMapOrChunkNeverGivesAWrongFile) {
    struct Case {
        const char* name;
        void (*spoil)(const std::string& archive);
        int error;  // of the run
        bool newFile;
    } cases[] = {
        {"a changed map",
         [](const std::string& archive) {
             std::string map = ReadFile(archive + ".cmap");
             map[map.size() - 1] ^= 1;
             WriteFile(archive + ".cmap", map);
         },
         0, true},
        {"no map", [](const std::string& archive) { fs::remove(archive + ".cmap"); }, 0, true},
        // Every byte of the archive's data past its first quarter is another: chunks and the
        // archive alike fail their hashes.
        {"a wrong chunk",
         [](const std::string& archive) {
             std::string zip = ReadFile(archive);
             for (size_t i = zip.size() / 4; i < zip.size() / 2; i += 4096) zip[i] ^= 0x21;
             WriteFile(archive, zip);
         },
         3070, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_box.Prog());
        fs::create_directories(m_box.Prog());
        fs::current_path(m_box.Prog());
        fs::remove_all(m_mirror.Path());
        fs::create_directories(m_mirror.Path());
        InstallThenChange();
        c.spoil(Archive(2));
        CRecorder rec;
        EXPECT_EQ(Run(rec), c.error) << m_box.Log();
        EXPECT_EQ(ReadFile(m_box.Prog("pack.bin")), c.newFile ? m_v2 : m_v1);
        if (c.newFile) ExpectNoTemporaries();
        EXPECT_NE(m_box.Log().find("DownloadAndUnzip : chunks unused (url:f/pack.bin.zip"),
                  std::string::npos)
            << m_box.Log();
    }
}

// A mirror that answers ranges with the whole file (200): the item comes whole, once.
TEST_F(ChunkedNoRangesTest, AMirrorWithoutRangesGivesTheWholeArchive) {
    InstallThenChange();
    const size_t mark = m_nginx.AccessLog().size();
    CRecorder rec;
    ASSERT_EQ(Run(rec), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("pack.bin")), m_v2);
    ExpectNoTemporaries();
    const auto [partial, whole] = Served(2, mark);
    EXPECT_EQ(partial, 0u);
    // The refused range (one on each channel when both asked at once) and the whole archive.
    EXPECT_GE(whole, 2u) << m_nginx.AccessLog().substr(mark);
    EXPECT_LE(whole, 3u) << m_nginx.AccessLog().substr(mark);
    EXPECT_EQ(m_remaining, 0);
}

// The old way reads the new archive: an engine that does not use the chunks, and one with no
// local file to reuse, fetch the archive whole and extract the exact file.
TEST_F(ChunkedTest, TheArchiveExtractsWholeAsBefore) {
    InstallThenChange();
    const size_t mark = m_nginx.AccessLog().size();
    CRecorder rec;
    ASSERT_EQ(Run(rec, 0, 0, false), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("pack.bin")), m_v2);
    EXPECT_EQ(Served(2, mark), (std::pair<size_t, size_t>{0, 1}));
    EXPECT_EQ(m_box.Log().find("chunks"), std::string::npos);

    fs::remove(m_box.Prog("pack.bin"));
    CRecorder again;
    ASSERT_EQ(Run(again), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("pack.bin")), m_v2);
    ExpectNoTemporaries();
}

// A stopped run keeps the chunks it assembled; the next one fetches only the rest.
TEST_F(ChunkedSlowTest, AStoppedRunContinuesWithItsAssembledChunks) {
    InstallThenChange();
    CRecorder first;
    EXPECT_EQ(Run(first, 0, 500000), 3060) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("pack.bin")), m_v1);
    bool kept = false;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(m_box.Prog("~u_part"), ec))
        kept = kept || e.path().extension() == ".cinf";
    ASSERT_TRUE(kept) << m_box.Log();
    CRecorder second;
    ASSERT_EQ(Run(second), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("pack.bin")), m_v2);
    ExpectNoTemporaries();
    std::lock_guard<std::mutex> g1(first.m), g2(second.m);
    ASSERT_EQ(first.starts.size(), 1u);
    ASSERT_EQ(second.starts.size(), 1u);
    // What the first run placed is not planned again.
    EXPECT_LT(second.starts[0].first, first.starts[0].first) << m_box.Log();
    EXPECT_EQ(uint64_t(second.progressBytes), uint64_t(second.starts[0].first));
}

// What a stopped run assembled is checked again before it is installed: an assembly damaged
// between the runs makes the item come whole, never a wrong file.
TEST_F(ChunkedSlowTest, ADamagedAssemblyIsNeverInstalled) {
    InstallThenChange();
    CRecorder first;
    EXPECT_EQ(Run(first, 0, 500000), 3060) << m_box.Log();
    std::string assembly;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(m_box.Prog("~u_part"), ec))
        if (e.path().extension() == ".cpart") assembly = e.path().string();
    ASSERT_FALSE(assembly.empty()) << m_box.Log();
    std::string bytes = ReadFile(assembly);
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] ^= 0x5A;
    WriteFile(assembly, bytes);
    const size_t mark = m_nginx.AccessLog().size();
    CRecorder second;
    ASSERT_EQ(Run(second), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("pack.bin")), m_v2);
    ExpectNoTemporaries();
    EXPECT_EQ(Served(2, mark).second, 1u) << m_nginx.AccessLog().substr(mark);
    const std::string log = m_box.Log();
    EXPECT_NE(log.find("DownloadAndUnzip : chunks error (url:f/pack.bin.zip, reason:file SHA-256 "
                       "mismatch)"),
              std::string::npos)
        << log;
}

// The ranges go over both connections, as a split item's halves do: each worker fetches some,
// the item counts once.
TEST_F(ChunkedSlowTest, BothConnectionsShareTheRanges) {
    InstallThenChange();
    const size_t mark = m_nginx.AccessLog().size();
    CPackRecorder rec;
    ASSERT_EQ(Run(rec), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("pack.bin")), m_v2);
    EXPECT_EQ(m_remaining, 0);
    ExpectNoTemporaries();
    EXPECT_EQ(Served(2, mark).second, 0u);
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ(rec.packBegins[0] + rec.packBegins[1], 2) << m_box.Log();
    EXPECT_EQ(std::min(rec.packBegins[0], rec.packBegins[1]), 1) << m_box.Log();
    EXPECT_EQ(uint64_t(rec.progressBytes), uint64_t(rec.starts.at(0).first));
}

// The update engine against nginx serving trees made by u_publish (or by hand for bad data).
// Runs under TZ=Asia/Seoul and TZ=UTC (two CTest registrations).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "CNginxServer.h"
#include "ChildProcess.h"
#include "EngineTestUtil.h"
#include "http/CPHttp.h"
#include "support/PathUtils.h"
#include "update/CPUpdate.h"

namespace {

// The log as "[level] message" lines, time stamps cut ("[0] YYYY-mm-dd HH:MM:SS:" heads).
std::vector<std::string> LogLines(const std::string& log) {
    std::vector<std::string> out;
    for (size_t p = 0, e; (e = log.find("\r\n", p)) != std::string::npos; p = e + 2) {
        std::string line = log.substr(p, e - p);
        out.push_back(line.size() >= 24 ? line.substr(0, 4) + line.substr(24) : line);
    }
    return out;
}

// want occurs among the log's lines whole and in this order, others between allowed.
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& want) {
    const std::vector<std::string> lines = LogLines(log);
    size_t at = 0;
    for (const std::string& w : want) {
        while (at < lines.size() && lines[at] != w) ++at;
        if (at == lines.size())
            return ::testing::AssertionFailure() << "missing or out of order: " << w << "\n" << log;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// A web server that answers every request after a delay with one fixed body.
class CSlowServer {
public:
    CSlowServer(std::string body, int delay_ms) : m_body(std::move(body)), m_delay(delay_ms) {
        m_fd = ListenOnLoopback(&m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CSlowServer() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    int Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    void Serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            ReadRequestHead(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delay));
            std::string resp =
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) +
                "\r\nConnection: close\r\n\r\n" + m_body;
            (void)!write(c, resp.data(), resp.size());
            close(c);
        }
    }
    std::string m_body;
    int m_delay;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Fails to start the download worker of one index.
class CWorkerFailingUpdate : public CPUpdate {
public:
    explicit CWorkerFailingUpdate(int failing) : m_failing(failing) {}

protected:
    int StartWorker(CPThread& thread, PTHREAD_PROC proc, void* context, int index) override {
        if (index == m_failing) return 0;
        return CPUpdate::StartWorker(thread, proc, context, index);
    }

private:
    int m_failing;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_mirror.Path());
        ASSERT_TRUE(m_nginx.Start(m_mirror.Path(), m_nginxExtra)) << m_nginx.Error();
    }

    std::string Release(const std::string& rel) const { return m_release / rel; }

    void Publish(int version, const std::string& name = "game") {
        auto [rc, out] = RunCommand(std::string(U_PUBLISH_EXE) + " --release " + m_release.Path() +
                                    " --name " + name + " --version " + std::to_string(version) +
                                    " --out " + m_mirror.Path() + " --mirror " + m_nginx.Url() +
                                    " --unsigned");
        ASSERT_EQ(rc, 0) << out;
    }

    // A list and its archive served by hand: mirror/<name>/u_ver.dat and <name>/<v>/u_dat.dat_<v>.
    void ServeList(const std::string& dat, int version, const std::string& name = "game") {
        WriteFile(m_mirror / (name + "/u_ver.dat"), VerBytes(version, Crc(dat)));
        ASSERT_TRUE(WriteZip(m_mirror / (name + "/" + std::to_string(version) + "/u_dat.dat_" +
                                         std::to_string(version)),
                             {{"u_dat.dat", dat}}));
    }
    U_HEADER Header(int version, int count) {
        U_HEADER h = MakeHeader("game", version, count);
        snprintf(h.mirror_url[0], 256, "%s", m_nginx.Url().c_str());
        return h;
    }

    // Prepares like the window: the local list first, else the mirror address and the name.
    bool Prepare(CPUpdate& engine) {
        return engine.Create() || engine.Create(m_nginx.Url(), "", "game");
    }

    // One run with a fresh engine; its outcome in the recorder, last error returned.
    int Run(CRecorder& rec, int full_check = 0, CPUpdate* engine_in = nullptr) {
        std::unique_ptr<CPUpdate> owned;
        CPUpdate* engine = engine_in;
        if (!engine) {
            owned = std::make_unique<CPUpdate>();
            engine = owned.get();
        }
        engine->SetOutbound(&rec);
        if (!Prepare(*engine)) return engine->GetLastError();
        if (engine->Update(full_check) != 1) return engine->GetLastError();
        EXPECT_NE(rec.WaitEnd(), -1) << "no OnEndUpdate";
        return engine->GetLastError();
    }

    CUpdateSandbox m_box;
    CTempDir m_mirror{"u_mirror"};
    CTempDir m_release{"u_release"};
    CNginxServer m_nginx;
    std::string m_nginxExtra;
};

}  // namespace

// Files dated outside the zip format's years (1980 to 2107 as the UTC+9 wall clock) get the
// nearest time it has; their records must hold that time, or every run fetches them again.
TEST_F(EngineTest, FilesDatedOutsideTheZipYearsAreKeptByTheNextRun) {
    struct Dated {
        const char* name;
        time_t mtime;
    } dated[] = {
        {"epoch_plus_one.txt", 1},                    // reproducible build trees
        {"before_1980.txt", 300000000},               // 1979-07-05
        {"first_zip_second.txt", 315532800 - 32400},  // 1980-01-01 00:00:00 in Seoul
        {"after_2107.txt", 4354819200},               // 2108-01-01
        {"in_range.txt", 1700000001},
    };
    for (const Dated& d : dated) WriteFile(Release(d.name), d.name, d.mtime);
    Publish(1);

    CRecorder first;
    EXPECT_EQ(Run(first), 0) << m_box.Log();
    ASSERT_EQ(first.starts.size(), 1u);
    EXPECT_EQ(first.starts[0].second, 5);
    for (const Dated& d : dated) EXPECT_EQ(ReadFile(m_box.Prog(d.name)), d.name);

    size_t mark = m_nginx.AccessLog().size();
    CRecorder second;
    EXPECT_EQ(Run(second), 0) << m_box.Log();
    EXPECT_EQ(second.starts, (std::vector<std::pair<int64_t, int>>{{0, 0}}))
        << m_nginx.AccessLog().substr(mark);
    EXPECT_EQ(Count(m_nginx.AccessLog().substr(mark), "GET /game/1/f/"), 0u);
}

// A game's build with its shared-library links: every name arrives as a file of its own with
// the library's content, and the next run keeps them all.
TEST_F(EngineTest, SharedLibraryLinksArriveUnderTheirOwnNames) {
    const time_t t0 = 1700000001;
    const std::string lib = RandomBytes(200000, 7);
    WriteFile(Release("lib/libgame.so.1.4.2"), lib, t0);
    fs::create_symlink("libgame.so.1.4.2", Release("lib/libgame.so.1"));
    fs::create_symlink("libgame.so.1", Release("lib/libgame.so"));
    fs::create_symlink("lib", Release("lib64"));
    WriteFile(Release("game.sh"), "#!/bin/sh\n", t0);
    Publish(1);

    CRecorder first;
    EXPECT_EQ(Run(first), 0) << m_box.Log();
    const std::vector<std::string> names = {
        "game.sh",          "lib/libgame.so",     "lib/libgame.so.1",      "lib/libgame.so.1.4.2",
        "lib64/libgame.so", "lib64/libgame.so.1", "lib64/libgame.so.1.4.2"};
    ASSERT_EQ(first.starts.size(), 1u);
    EXPECT_EQ(first.starts[0].second, int(names.size()));
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(fs::symlink_status(m_box.Prog(n)).type(), fs::file_type::regular);
        EXPECT_EQ(ReadFile(m_box.Prog(n)), n == "game.sh" ? "#!/bin/sh\n" : lib);
    }

    size_t mark = m_nginx.AccessLog().size();
    CRecorder second;
    EXPECT_EQ(Run(second, 1), 0) << m_box.Log();
    EXPECT_EQ(second.starts, (std::vector<std::pair<int64_t, int>>{{0, 0}}));
    EXPECT_EQ(Count(m_nginx.AccessLog().substr(mark), "GET /game/1/f/"), 0u);
}

TEST_F(EngineTest, InstallThenNothingThenTheChangedFile) {
    const time_t t0 = 1700000001;
    WriteFile(Release("readme.txt"), "read me", t0);
    WriteFile(Release("data/level1.dat"), RandomBytes(300000, 1), t0 + 100);
    WriteFile(Release("data/deep/er/x.bin"), std::string(100000, 'x'), t0 + 200);
    WriteFile(Release("bin/start.sh"), "#!/bin/sh\necho start\n", t0);
    chmod(Release("bin/start.sh").c_str(), 0755);
    WriteFile(Release("empty.txt"), "", t0);
    Publish(1);

    CRecorder first;
    EXPECT_EQ(Run(first), 0) << m_box.Log();
    EXPECT_EQ(first.ends, std::vector<int>{1});
    ASSERT_EQ(first.starts.size(), 1u);
    EXPECT_EQ(first.starts[0].second, 5);
    for (const char* f :
         {"readme.txt", "data/level1.dat", "data/deep/er/x.bin", "bin/start.sh", "empty.txt"})
        EXPECT_EQ(ReadFile(m_box.Prog(f)), ReadFile(Release(f))) << f;
    EXPECT_TRUE(access(m_box.Prog("bin/start.sh").c_str(), X_OK) == 0);
    EXPECT_EQ(first.checked.size(), 5u);
    EXPECT_EQ(first.begun.size(), 5u);
    for (const char* f : {"~u_temp0.tmp", "~u_temp1.tmp", "u_client.tmp"})
        EXPECT_FALSE(fs::exists(m_box.Prog(f))) << f;
    EXPECT_TRUE(fs::exists(m_box.Prog("u_dat.dat")));
    EXPECT_EQ(fs::file_size(m_box.Prog("u_ver.dat")), 12u);
    EXPECT_NE(m_box.Log().find("UpdateProc : download file (u_dat.dat_1)"), std::string::npos);
    EXPECT_TRUE(m_box.Strays().empty());

    // Nothing changed: nothing fetched, not even the list.
    size_t mark = m_nginx.AccessLog().size();
    CRecorder second;
    EXPECT_EQ(Run(second), 0) << m_box.Log();
    EXPECT_EQ(second.ends, std::vector<int>{1});
    EXPECT_EQ(second.starts, (std::vector<std::pair<int64_t, int>>{{0, 0}}));
    std::string requests = m_nginx.AccessLog().substr(mark);
    EXPECT_EQ(Count(requests, "GET /game/1/"), 0u) << requests;
    EXPECT_EQ(m_box.Log().find("UpdateProc : download file"), std::string::npos);
    // The lines of a run, text and level exact.
    const std::string port = std::to_string(m_nginx.Port());
    const std::vector<std::string> head = {
        "[0] <--- Reset --->",
        "[0] CPUpdate : (exe_file:" + GetProgramFileName() + ")",
        "[0] Create : start",
        "[0] LoadHeader : name:game, version:1, item_count:5",
        "[0] DownloadVersion : url download (url:" + m_nginx.Url() + "/game/u_ver.dat)",
        "[0] Create : end",
        "[0] UpdateProc : start",
        "[0] UpdateProc : create http",
        "[0] CreateHttp : http open success (http:0, server:127.0.0.1, port:" + port + ")",
        "[0] CreateHttp : http open success (http:1, server:127.0.0.1, port:" + port + ")",
        "[0] LoadItem : name:game, version:1, item_count:5",
        "[0] UpdateProc : check download item",
        "[0] UpdateProc : create download thread (count:0, size:0)",
    };
    for (const char* temp : {"~u_temp0.tmp", "~u_temp1.tmp"}) {
        std::vector<std::string> want = head;
        want.push_back(std::string("[0] DownloadThreadProc : start (file:") + temp + ")");
        want.push_back(std::string("[0] DownloadThreadProc : end (file:") + temp + ")");
        want.push_back("[0] UpdateProc : end");
        EXPECT_TRUE(InOrder(m_box.Log(), want)) << temp;
    }

    // One file changed in version 2: only that one is fetched.
    WriteFile(Release("data/level1.dat"), RandomBytes(300001, 2), t0 + 5000);
    Publish(2);
    mark = m_nginx.AccessLog().size();
    CRecorder third;
    EXPECT_EQ(Run(third), 0) << m_box.Log();
    ASSERT_EQ(third.starts.size(), 1u);
    EXPECT_EQ(third.starts[0].second, 1);
    EXPECT_EQ(third.begun, std::vector<std::string>{"data/level1.dat"});
    EXPECT_EQ(ReadFile(m_box.Prog("data/level1.dat")), ReadFile(Release("data/level1.dat")));
    requests = m_nginx.AccessLog().substr(mark);
    EXPECT_EQ(Count(requests, "GET /game/2/f/"), 1u) << requests;
    EXPECT_EQ(Count(requests, "GET /game/2/u_dat.dat_2"), 1u) << requests;
}

// A rebuild 20 s later with a file of the same size: the normal check would keep the old
// copy, so the publisher dates the new one later, and the client fetches it once.
TEST_F(EngineTest, ARebuildOfTheSameSizeWithinAMinuteReachesTheClient) {
    const time_t t0 = 1700000000;
    WriteFile(Release("lib/game.so"), RandomBytes(8000, 1), t0);
    WriteFile(Release("readme.txt"), "read me", t0);
    Publish(1);
    CRecorder install;
    ASSERT_EQ(Run(install), 0) << m_box.Log();
    const time_t installed = MTime(m_box.Prog("lib/game.so"));  // t0 in the zone's reading
    WriteFile(Release("lib/game.so"), RandomBytes(8000, 2), t0 + 20);
    Publish(2);

    CRecorder update;
    EXPECT_EQ(Run(update), 0) << m_box.Log();
    EXPECT_EQ(update.begun, std::vector<std::string>{"lib/game.so"});
    EXPECT_EQ(ReadFile(m_box.Prog("lib/game.so")), ReadFile(Release("lib/game.so")));
    EXPECT_EQ(MTime(m_box.Prog("lib/game.so")), installed + 60);
    CRecorder after;
    EXPECT_EQ(Run(after), 0) << m_box.Log();
    EXPECT_TRUE(after.begun.empty());
}

TEST_F(EngineTest, FullCheckCatchesSameTimeSameSizeOtherContent) {
    WriteFile(Release("a.bin"), RandomBytes(5000, 3), 1600000000);
    WriteFile(Release("b.bin"), RandomBytes(6000, 4), 1600000000);
    Publish(1);
    CRecorder install;
    ASSERT_EQ(Run(install), 0) << m_box.Log();

    const time_t installed = MTime(m_box.Prog("a.bin"));
    WriteFile(m_box.Prog("a.bin"), RandomBytes(5000, 99), installed);

    CRecorder normal;
    EXPECT_EQ(Run(normal, 0), 0);
    EXPECT_EQ(normal.starts, (std::vector<std::pair<int64_t, int>>{{0, 0}}));
    EXPECT_NE(ReadFile(m_box.Prog("a.bin")), ReadFile(Release("a.bin")));

    size_t mark = m_nginx.AccessLog().size();
    CRecorder full;
    EXPECT_EQ(Run(full, 1), 0) << m_box.Log();
    EXPECT_EQ(full.begun, std::vector<std::string>{"a.bin"});
    EXPECT_EQ(ReadFile(m_box.Prog("a.bin")), ReadFile(Release("a.bin")));
    EXPECT_NE(m_box.Log().find("[0] "), std::string::npos);
    int seconds = 99;
    for (const std::string& line : LogLines(m_box.Log()))
        if (line.rfind("[0] 33333333    a.bin  ", 0) == 0) seconds = std::stoi(line.substr(23));
    EXPECT_LE(std::abs(seconds), 59) << m_box.Log();
    // The list is fetched on a full check even though nothing was published.
    EXPECT_EQ(Count(m_nginx.AccessLog().substr(mark), "GET /game/1/u_dat.dat_1"), 1u);
}

// The time rule without a network: each installed file's time against its record, with the
// fixed correction for UTC+9 publishing.
TEST_F(EngineTest, TimeRuleWithTheNineHourCorrection) {
    tzset();
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    ASSERT_EQ(local.tm_isdst, 0) << "run under a zone without daylight time";
    // Seconds the installed time lies after the record time when both agree.
    const int64_t shift = int64_t(-local.tm_gmtoff / 60 + 540) * 60;

    const time_t rec = 1500000000;
    struct Case {
        const char* name;
        int64_t delta;  // installed - record - shift
        int size_delta;
        bool fetched;
    } cases[] = {
        {"same.txt", 0, 0, false},   {"plus59.txt", 59, 0, false},  {"minus59.txt", -59, 0, false},
        {"plus60.txt", 60, 0, true}, {"minus60.txt", -60, 0, true}, {"size.txt", 0, 1, true},
        {"hour.txt", 3600, 0, true},
    };
    std::vector<U_ITEM> items;
    for (const Case& c : cases) {
        WriteFile(c.name, "12345", time_t(rec + shift + c.delta));
        U_ITEM it = MakeItem(c.name, std::string("f/") + c.name, uint32_t(5 + c.size_delta));
        it.file_time =
            platform::FILETIME::From((uint64_t(rec) + 11644473600ull) * 10000000ull + 1234567);
        it.zip_size = 10;
        items.push_back(it);
    }
    U_ITEM missing = MakeItem("missing.txt", "f/missing.zip", 1);
    items.push_back(missing);  // zip_size 0: adds nothing to the total size
    // Record times the calendar conversion cannot represent: fetched, no failure.
    for (uint64_t t : {uint64_t(0), ~uint64_t(0)}) {
        std::string name = t ? "beyond.txt" : "ancient.txt";
        WriteFile(name, "12345");
        U_ITEM it = MakeItem(name, "f/" + name, 5);
        it.file_time = platform::FILETIME::From(t);
        items.push_back(it);
    }
    U_ITEM disabled = MakeItem("minus60.txt", "f/x", 0);
    disabled.enabled = 2;
    items.push_back(disabled);
    WriteFile("u_dat.dat", DatBytes(MakeHeader("game", 1, int32_t(items.size())), items));

    CPUpdate engine;
    CRecorder rec_;
    engine.SetOutbound(&rec_);
    ASSERT_EQ(engine.LoadItem("u_dat.dat"), 1);
    ASSERT_EQ(engine.CheckDownloadItem(0), 1);
    std::vector<std::string> queued;
    for (const U_ITEM& it : engine.GetQueue()) queued.push_back(it.file_name);
    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (c.fetched) expected.push_back(c.name);
    expected.push_back("missing.txt");
    expected.push_back("ancient.txt");
    expected.push_back("beyond.txt");
    EXPECT_EQ(queued, expected) << "TZ=" << (getenv("TZ") ? getenv("TZ") : "");
    EXPECT_EQ(engine.GetTotalCount(), int(expected.size()));
    EXPECT_EQ(engine.GetRemainCount(), int(expected.size()));
    EXPECT_EQ(engine.GetTotalSize(), 10 * int(expected.size() - 3));
    EXPECT_EQ(rec_.checked.size(), items.size() - 1);  // not the disabled record
}

// Records keep 32-bit sizes; the run's total adds them up past 2 GiB and 4 GiB.
TEST_F(EngineTest, TotalSizeAddsUpPastFourGiB) {
    struct Case {
        std::vector<int32_t> sizes;
        int64_t total;
    };
    const Case cases[] = {
        {{INT32_MAX, 1}, int64_t(1) << 31},
        {{1500000000, 1500000000, 1500000000}, 4500000000},
        {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 4}, int64_t(1) << 33},
    };
    for (const Case& c : cases) {
        std::vector<U_ITEM> items;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // Missing locally, so every record is fetched; nothing large is written.
            U_ITEM it = MakeItem("big" + std::to_string(i) + ".pak",
                                 "f/big" + std::to_string(i) + ".zip", 5);
            it.zip_size = c.sizes[i];
            items.push_back(it);
        }
        WriteFile("u_dat.dat", DatBytes(MakeHeader("game", 1, int32_t(items.size())), items));
        CPUpdate engine;
        ASSERT_EQ(engine.LoadItem("u_dat.dat"), 1);
        ASSERT_EQ(engine.CheckDownloadItem(0), 1);
        EXPECT_EQ(engine.GetTotalCount(), int(items.size()));
        EXPECT_EQ(engine.GetTotalSize(), c.total);
    }
}

TEST_F(EngineTest, MirrorRankingWithFailedAndEmptySlots) {
    const std::string ver = VerBytes(1, 0);
    WriteFile(m_mirror / "game/u_ver.dat", ver);
    WriteFile(m_mirror / "bad/game/u_ver.dat", ver + "1234");  // 16 bytes
    CSlowServer slow(ver, 300);
    const std::string fast = m_nginx.Url(),
                      refused = "http://127.0.0.1:" + std::to_string(CNginxServer::FreePort());
    const std::string sixteen = m_nginx.Url() + "/bad";
    auto port = [](int p) { return std::to_string(p); };
    struct Case {
        const char* what;
        std::vector<std::string> slots;
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {"slow, empty, refused, fast",
         {slow.Url(), "", refused, fast},
         1,
         {"CreateHttp : url download error (url:" + refused + "/game/u_ver.dat)",
          "CreateHttp : http open success (http:0, server:127.0.0.1, port:" + port(m_nginx.Port()) +
              ")",
          "CreateHttp : http open success (http:1, server:127.0.0.1, port:" + port(slow.Port()) +
              ")"}},
        {"only slot 2",
         {"", "", fast, ""},
         1,
         {"CreateHttp : http open success (http:0, server:127.0.0.1, port:" + port(m_nginx.Port()) +
              ")",
          "CreateHttp : http open success (http:1, server:127.0.0.1, port:" + port(m_nginx.Port()) +
              ")"}},
        {"sixteen bytes",
         {sixteen, slow.Url(), "", ""},
         1,
         {"CreateHttp : version file error (url:" + sixteen + "/game/u_ver.dat)",
          "CreateHttp : http open success (http:0, server:127.0.0.1, port:" + port(slow.Port()) +
              ")",
          "CreateHttp : http open success (http:1, server:127.0.0.1, port:" + port(slow.Port()) +
              ")"}},
        {"all empty", {"", "", "", ""}, 0, {"CreateHttp : no http"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPUpdate engine;
        U_HEADER h = MakeHeader("game", 1, 0);
        for (int i = 0; i < 4; ++i) snprintf(h.mirror_url[i], 256, "%s", c.slots[i].c_str());
        WriteFile("u_dat.dat", DatBytes(h, {}));
        ASSERT_EQ(engine.LoadHeader("u_dat.dat"), 1);
        CPHttp channels[2];
        IHttpChannel* const both[] = {&channels[0], &channels[1]};
        EXPECT_EQ(engine.CreateHttp(both), c.result);
        const std::string log = m_box.Log();
        for (const std::string& line : c.lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        if (c.slots[0].empty() && c.slots[1].empty() && c.slots[3].empty()) {
            EXPECT_EQ(Count(log, "CreateHttp : "), c.lines.size()) << log;
        }
    }
}

// The log of a run whose item at url failed every time: each worker tried it until its third
// failure, and every failed transfer's line is followed by the channel's reason.
static void ExpectRetriedUntilGivenUp(const std::string& log, const std::string& url,
                                      const std::string& reason) {
    size_t downloadErrors = 0, reasons = 0;
    for (const std::string& line : LogLines(log)) {
        downloadErrors +=
            line.rfind("[1] DownloadAndUnzip : download error (url:" + url + ", temp:~u_temp", 0) ==
            0;
        reasons += line == "[1] DownloadAndUnzip : download stopped (url:" + url +
                               ", reason:" + reason + ")";
    }
    EXPECT_GE(downloadErrors, 3u);
    EXPECT_EQ(downloadErrors, reasons);
    size_t failures = Count(log, "DownloadThreadProc : download and unzip error (url:" + url);
    EXPECT_GE(failures, 3u);
    EXPECT_LE(failures, 6u);
}

// However update_url ends, the version file, the list and the items are asked for at the same
// paths, each with single slashes (nginx would merge "//", so its access log is what tells).
TEST_F(EngineTest, UpdateUrlWithTrailingSlashesAsksForTheSamePaths) {
    WriteFile(Release("data/a.bin"), "alpha", 1700000000);
    for (const std::string& sub : {std::string(), std::string("/up")}) {
        auto [rc, out] = RunCommand(std::string(U_PUBLISH_EXE) + " --release " + m_release.Path() +
                                    " --name game --version 3 --out " + m_mirror.Path() + sub +
                                    " --unsigned");
        ASSERT_EQ(rc, 0) << out;
    }
    const std::string host = m_nginx.Url();
    const struct {
        std::string update_url;
        std::string prefix;  // the request paths' part before /game/
    } cases[] = {
        {host, ""},
        {host + "/", ""},
        {host + "//", ""},
        {host + "/up", "/up"},
        {host + "/up/", "/up"},
        {host + "/up///", "/up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.update_url);
        CUpdateSandbox box;  // a fresh program folder: everything is fetched
        const size_t mark = m_nginx.AccessLog().size();
        CPUpdate engine;
        CRecorder rec;
        engine.SetOutbound(&rec);
        ASSERT_EQ(engine.Create(c.update_url, "", "game"), 1) << box.Log();
        ASSERT_EQ(engine.Update(0), 1);
        EXPECT_NE(rec.WaitEnd(), -1);
        EXPECT_EQ(engine.GetLastError(), 0) << box.Log();
        EXPECT_EQ(ReadFile(box.Prog("data/a.bin")), "alpha");
        // nginx logs a request once it has ended, which may be a moment after the engine is done.
        std::string requests;
        for (int i = 0; i < 100 && Count(requests = m_nginx.AccessLog().substr(mark), "\n") < 4;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<std::string> paths;
        std::istringstream log(requests);
        for (std::string method, path, rest; log >> method >> path && std::getline(log, rest);)
            paths.push_back(path);
        std::sort(paths.begin(), paths.end());
        const std::string game = c.prefix + "/game/";
        // Create, then the mirror measurement: the version file twice.
        EXPECT_EQ(paths,
                  (std::vector<std::string>{game + "3/f/data/a.bin.zip", game + "3/u_dat.dat_3",
                                            game + "u_ver.dat", game + "u_ver.dat"}));
    }
}

TEST_F(EngineTest, ItemThatAlways404sEndsIn3070) {
    WriteFile(Release("ok1.txt"), "one");
    WriteFile(Release("gone.txt"), "gone");
    WriteFile(Release("ok2.txt"), "two");
    Publish(1);
    fs::remove(m_mirror / "game/1/f/gone.txt.zip");
    CRecorder rec;
    EXPECT_EQ(Run(rec), 3070) << m_box.Log();
    EXPECT_EQ(rec.ends, std::vector<int>{0});
    const std::string log = m_box.Log();
    EXPECT_NE(log.find("[1] "), std::string::npos);
    EXPECT_TRUE(
        InOrder(log, {"[0] UpdateProc : create download thread (count:3, size:" +
                          std::to_string(rec.starts.empty() ? 0 : rec.starts[0].first) + ")",
                      "[1] UpdateProc : error (code:3070)", "[0] UpdateProc : end"}));
    ExpectRetriedUntilGivenUp(log, "f/gone.txt.zip", "status 404");
    EXPECT_EQ(ReadFile(m_box.Prog("ok1.txt")), "one");
    EXPECT_EQ(ReadFile(m_box.Prog("ok2.txt")), "two");
    EXPECT_FALSE(fs::exists(m_box.Prog("gone.txt")));
    // A 404 is no transfer: no report for that item.
    for (const auto& b : rec.begun) EXPECT_NE(b, "gone.txt");
}

// A mirror that sends more than the records allow: the archive's Content-Length is above its
// record's zip_size, so the transfer is refused before the temporary file is touched; the
// item is retried as any failed transfer and the run ends in 3070.
TEST_F(EngineTest, ArchiveLargerThanItsRecordIsRefusedAndRetried) {
    WriteFile(Release("ok1.txt"), "one");
    WriteFile(Release("big.txt"), "big");
    WriteFile(Release("ok2.txt"), "two");
    Publish(1);
    const fs::path archive = m_mirror / "game/1/f/big.txt.zip";
    const std::string published = ReadFile(archive);
    WriteFile(archive, published + std::string(1 << 20, 'x'));  // a valid zip with a tail
    CRecorder rec;
    EXPECT_EQ(Run(rec), 3070) << m_box.Log();
    const std::string log = m_box.Log();
    ExpectRetriedUntilGivenUp(log, "f/big.txt.zip", "too large");
    EXPECT_EQ(ReadFile(m_box.Prog("ok1.txt")), "one");
    EXPECT_EQ(ReadFile(m_box.Prog("ok2.txt")), "two");
    EXPECT_FALSE(fs::exists(m_box.Prog("big.txt")));
    for (const auto& b : rec.begun) EXPECT_NE(b, "big.txt");  // refused before any report

    // Served as published, the next run installs it.
    WriteFile(archive, published);
    CRecorder again;
    EXPECT_EQ(Run(again), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("big.txt")), "big");
}

// A version file far longer than 12 bytes is cut at its small cap: no 1 MiB copy is stored,
// and the line after the fetch error names the reason.
TEST_F(EngineTest, OversizedVersionFileIsCut) {
    WriteFile(m_mirror / "game/u_ver.dat", VerBytes(3, 77) + std::string(1 << 20, 'x'));
    CPUpdate engine;
    EXPECT_EQ(engine.Create(m_nginx.Url(), "", "game"), 0);
    EXPECT_EQ(engine.GetLastError(), 1020);
    EXPECT_FALSE(fs::exists(m_box.Prog("u_ver.dat")));
    const std::string url = m_nginx.Url() + "/game/u_ver.dat";
    EXPECT_TRUE(InOrder(m_box.Log(),
                        {"[1] CPUpdate : url download error (" + url + ")",
                         "[1] CPUpdate : url download stopped (" + url + ", reason:too large)"}))
        << m_box.Log();

    U_HEADER h = Header(1, 0);
    WriteFile("u_dat.dat", DatBytes(h, {}));
    ASSERT_EQ(engine.LoadHeader("u_dat.dat"), 1);
    CPHttp channels[2];
    IHttpChannel* const both[] = {&channels[0], &channels[1]};
    EXPECT_EQ(engine.CreateHttp(both), 0);
    EXPECT_TRUE(InOrder(
        m_box.Log(), {"[2] CreateHttp : url download error (url:" + url + ")",
                      "[2] CreateHttp : url download stopped (url:" + url + ", reason:too large)",
                      "[2] CreateHttp : no http"}))
        << m_box.Log();
}

class SlowEngineTest : public EngineTest {
protected:
    void SetUp() override {
        m_nginxExtra = "limit_rate 40k;";
        EngineTest::SetUp();
    }
};

TEST_F(SlowEngineTest, StopDuringTransfersEndsIn3060) {
    for (int i = 0; i < 4; ++i)
        WriteFile(Release("big" + std::to_string(i) + ".bin"), RandomBytes(3 << 20, 10 + i));
    Publish(1);
    CPUpdate engine;
    CRecorder rec;
    engine.SetOutbound(&rec);
    ASSERT_TRUE(Prepare(engine));
    ASSERT_EQ(engine.Update(0), 1);
    ASSERT_TRUE(rec.WaitBothBegun(20000)) << m_box.Log();
    EXPECT_EQ(engine.Update(0), 0);  // a run is going
    engine.Stop();
    // At 40 KB/s a transfer would take over a minute: ending within 30 s means cancelled.
    EXPECT_EQ(rec.WaitEnd(30000), 0) << m_box.Log();
    EXPECT_EQ(engine.GetLastError(), 3060);
    EXPECT_EQ(engine.GetRunning(), 0);
    EXPECT_NE(m_box.Log().find("UpdateProc : error (code:3060)"), std::string::npos);
}

TEST_F(SlowEngineTest, DestroyingTheEngineWaitsForItsThreads) {
    for (int i = 0; i < 2; ++i)
        WriteFile(Release("big" + std::to_string(i) + ".bin"), RandomBytes(3 << 20, 20 + i));
    Publish(1);
    CRecorder rec;
    {
        auto engine = std::make_unique<CPUpdate>();
        engine->SetOutbound(&rec);
        ASSERT_TRUE(Prepare(*engine));
        ASSERT_EQ(engine->Update(0), 1);
        ASSERT_TRUE(rec.WaitBothBegun(20000));
        engine.reset();  // must not return while the run uses the engine
    }
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ(rec.ends, std::vector<int>{0});
    const std::string log = m_box.Log();
    EXPECT_NE(log.find("DownloadThreadProc : end (file:~u_temp0.tmp)"), std::string::npos);
    EXPECT_NE(log.find("DownloadThreadProc : end (file:~u_temp1.tmp)"), std::string::npos);
    EXPECT_NE(log.find("UpdateProc : end"), std::string::npos);
}

// The list fetch runs on the engine thread, where no poll cancels it: destroying the engine
// must cancel that transfer itself (3020), not wait for the list to arrive.
TEST_F(SlowEngineTest, DestroyingTheEngineCancelsTheListFetch) {
    ServeList(DatBytes(Header(1, 0), {}) + RandomBytes(3 << 20, 30), 1);
    CRecorder rec;
    {
        auto engine = std::make_unique<CPUpdate>();
        engine->SetOutbound(&rec);
        ASSERT_TRUE(Prepare(*engine));
        ASSERT_EQ(engine->Update(0), 1);
        for (int i = 0; i < 200 && m_box.Log().find("UpdateProc : download file (u_dat.dat_1)") ==
                                       std::string::npos;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine.reset();
    }
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ(rec.ends, std::vector<int>{0});
    EXPECT_NE(m_box.Log().find("UpdateProc : error (code:3020)"), std::string::npos) << m_box.Log();
    EXPECT_FALSE(fs::exists(m_box.Prog("~u_temp0.tmp")));
}

// A mirror that trickles while the file "slow" lies in its root: the first 2 MiB of each
// answer at 100 KB/s.
class ThrottledEngineTest : public EngineTest {
protected:
    void SetUp() override {
        m_nginxExtra = "if (-f " + std::string(m_mirror / "slow") + ") { set $limit_rate 100k; }";
        EngineTest::SetUp();
    }

    // One run stopped once more than 256 KiB of the archive have come.
    void RunAndStopHalfWay() {
        WriteFile(m_mirror / "slow", "");
        CPUpdate engine;
        CRecorder rec;
        engine.SetOutbound(&rec);
        ASSERT_TRUE(Prepare(engine));
        ASSERT_EQ(engine.Update(0), 1);
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard<std::mutex> g(rec.m);
                if (rec.progressBytes > (256 << 10)) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        engine.Stop();
        EXPECT_EQ(rec.WaitEnd(30000), 0) << m_box.Log();
        fs::remove(m_mirror / "slow");
    }

    // The partial archive the stopped run kept, or an empty path.
    fs::path Partial() const {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(m_box.Prog("~u_part"), ec))
            if (e.path().extension() == ".part") return e.path();
        return {};
    }
};

// A stopped transfer is continued by the next run from where it stopped; a partial that no
// longer matches (its bytes damaged, or the mirror's file changed since) is thrown away and
// the archive fetched whole. Each ends with the release's file and nothing kept.
TEST_F(ThrottledEngineTest, AStoppedTransferIsContinuedOrStartedOver) {
    const std::string content = RandomBytes(1 << 20, 40);
    WriteFile(Release("big.bin"), content);
    Publish(1);
    const fs::path archive = m_mirror / "game/1/f/big.bin.zip";
    const uintmax_t zipSize = fs::file_size(archive);
    const std::string request = "GET /game/1/f/big.bin.zip HTTP/1.0 ";
    // Killed: the run died with the bytes still in the worker's temporary file.
    enum class Change { None, Killed, Damaged, Republished };
    for (Change change : {Change::None, Change::Killed, Change::Damaged, Change::Republished}) {
        SCOPED_TRACE(int(change));
        fs::remove_all(m_box.Prog("big.bin"));
        RunAndStopHalfWay();
        const fs::path partial = Partial();
        ASSERT_FALSE(partial.empty()) << m_box.Log();
        const uintmax_t kept = fs::file_size(partial);
        EXPECT_GT(kept, 256u << 10);
        EXPECT_LT(kept, zipSize);
        EXPECT_FALSE(fs::exists(m_box.Prog("~u_temp0.tmp")));
        EXPECT_FALSE(fs::exists(m_box.Prog("big.bin")));
        if (change == Change::Damaged) {
            std::string bytes = ReadFile(partial);
            bytes[bytes.size() / 2] ^= 0x5a;
            WriteFile(partial, bytes);
        }
        if (change == Change::Killed) {
            fs::rename(partial, m_box.Prog("~u_temp1.tmp"));
            WriteFile(m_box.Prog("~u_part/~u_temp1.tmp.key"), partial.stem().string());
        }
        if (change == Change::Republished)  // another validator: nginx's ETag holds the time
            fs::last_write_time(archive, fs::last_write_time(archive) + std::chrono::hours(1));

        const size_t mark = m_nginx.AccessLog().size();
        CRecorder again;
        EXPECT_EQ(Run(again), 0) << m_box.Log();
        EXPECT_EQ(ReadFile(m_box.Prog("big.bin")), content);
        EXPECT_FALSE(fs::exists(m_box.Prog("~u_part")));
        const std::string served = m_nginx.AccessLog().substr(mark);
        const std::string rest = request + "206 " + std::to_string(zipSize - kept);
        const std::string whole = request + "200 " + std::to_string(zipSize);
        switch (change) {
            case Change::None:
            case Change::Killed:
                EXPECT_EQ(Count(served, rest), 1u) << served;
                EXPECT_EQ(Count(served, whole), 0u) << served;
                break;
            case Change::Damaged:  // joined, refused by the archive's hash, fetched again
                EXPECT_LT(served.find(rest), served.find(whole)) << served;
                EXPECT_EQ(Count(m_box.Log(), "DownloadAndUnzip : hash error (url:f/big.bin.zip"),
                          1u);
                EXPECT_EQ(Count(m_box.Log(),
                                "DownloadAndUnzip : partial discarded "
                                "(url:f/big.bin.zip, reason:hash)"),
                          1u);
                break;
            case Change::Republished:
                EXPECT_EQ(Count(served, rest), 0u) << served;
                EXPECT_EQ(Count(served, whole), 1u) << served;
                break;
        }
        {
            std::lock_guard<std::mutex> g(again.m);
            EXPECT_EQ(again.progressBytes,
                      (long long)zipSize * (change == Change::Damaged ? 2 : 1));
        }
    }
}

TEST_F(EngineTest, OwnFileIsStoredAsClientTmp) {
    std::string own = GetProgramFileName();
    for (char& c : own) c = char(toupper(static_cast<unsigned char>(c)));
    WriteFile(Release(own), "new updater build");
    WriteFile(Release("other.txt"), "other");
    Publish(1);
    CRecorder rec;
    EXPECT_EQ(Run(rec), 0) << m_box.Log();
    ASSERT_TRUE(fs::exists(m_box.Prog("u_client.tmp")));
    EXPECT_EQ(ReadFile(m_box.Prog("u_client.tmp")).substr(0, 2), "PK");  // stored as fetched
    EXPECT_FALSE(fs::exists(m_box.Prog(own)));
    EXPECT_EQ(ReadFile(m_box.Prog("other.txt")), "other");
    // The next Create removes it.
    CPUpdate engine;
    ASSERT_EQ(engine.Create(), 1);
    EXPECT_FALSE(fs::exists(m_box.Prog("u_client.tmp")));
}

TEST_F(EngineTest, CreateAndVersionFiles) {
    struct Case {
        const char* what;
        std::string ver;
        int result;
    } cases[] = {
        {"12 bytes", VerBytes(3, 77), 1},
        {"11 bytes", VerBytes(3, 77).substr(0, 11), 0},
        {"13 bytes", VerBytes(3, 77) + "x", 0},
        {"16 bytes", VerBytes(3, 77) + "xxxx", 0},
        {"other magic", "UVEX" + VerBytes(3, 77).substr(4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(m_mirror / "game/u_ver.dat", c.ver);
        CPUpdate engine;
        EXPECT_EQ(engine.Create(), 0);  // no local list
        EXPECT_EQ(engine.GetLastError(), 1010);
        EXPECT_EQ(Count(m_box.Log(), "DownloadVersion"), 0u);  // no network without a list
        EXPECT_EQ(engine.Create(m_nginx.Url(), "", "game"), c.result);
        EXPECT_EQ(engine.GetLastError(), c.result ? 0 : 1020);
        const std::string log = m_box.Log();
        EXPECT_NE(
            log.find("DownloadVersion : url download (url:" + m_nginx.Url() + "/game/u_ver.dat)"),
            std::string::npos);
        EXPECT_EQ(log.find("CPUpdate : url download error"),
                  std::string::npos);  // the fetch itself worked
        if (c.result) {
            EXPECT_EQ(engine.GetPublishedVersion(), 3);
            EXPECT_EQ(engine.GetPublishedCrc(), 77u);
        } else {
            EXPECT_NE(log.find("Create( LPCSTR szUrl, LPCSTR szName ) : error (code:1020)"),
                      std::string::npos);
        }
    }
    // Both addresses empty: the start line, "DownloadVersion : error" and the error line only.
    CPUpdate engine;
    WriteFile("u_client.tmp", "left from an earlier run");
    EXPECT_EQ(engine.Create("", "", "game"), 0);
    EXPECT_FALSE(fs::exists("u_client.tmp"));  // removed by either Create, even one that fails
    EXPECT_EQ(engine.GetLastError(), 1020);
    const std::string log = m_box.Log();
    EXPECT_EQ(Count(log, "\r\n"), 5u) << log;  // reset, exe_file, start, error, code
    EXPECT_NE(log.find("DownloadVersion : error"), std::string::npos);
    // Slot 0 unreachable, slot 1 valid.
    WriteFile(m_mirror / "game/u_ver.dat", VerBytes(4, 5));
    std::string refused = "http://127.0.0.1:" + std::to_string(CNginxServer::FreePort());
    EXPECT_EQ(engine.Create(refused, m_nginx.Url(), "game"), 1);
    EXPECT_NE(m_box.Log().find("CPUpdate : url download error (" + refused + "/game/u_ver.dat)"),
              std::string::npos);
    // Stop when idle keeps the error at 0.
    engine.Stop();
    EXPECT_EQ(engine.GetLastError(), 0);
}

TEST_F(EngineTest, BadItemListsEndIn3030) {
    U_HEADER other_version = Header(1, 1);
    other_version.u_version = 1001;
    U_HEADER other_magic = Header(1, 1);
    memcpy(other_magic.fourcc, "XDAT", 4);
    const std::vector<U_ITEM> one = {MakeItem("a.txt", "f/a.zip", 1)};
    struct Case {
        const char* what;
        std::string dat;
        const char* line;
    } cases[] = {
        {"other magic", DatBytes(other_magic, one),
         "LoadItem : file fourcc or u_version error (file:u_dat.dat)"},
        {"u_version 1001", DatBytes(other_version, one),
         "LoadItem : file fourcc or u_version error (file:u_dat.dat)"},
        {"negative count", DatBytes(Header(1, -5), one),
         "LoadItem : file fourcc or u_version error (file:u_dat.dat)"},
        // Records no list can hold: a format error too, still 3030.
        {"huge count", DatBytes(Header(1, 0x7FFFFFFF), one),
         "LoadItem : file fourcc or u_version error (file:u_dat.dat)"},
        {"count the file lacks", DatBytes(Header(1, 1000), one),
         "LoadItem : file read error (file:u_dat.dat)"},
        {"record cut short", DatBytes(Header(1, 2), one) + std::string(100, 'r'),
         "LoadItem : file read error (file:u_dat.dat)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(m_box.Prog("u_dat.dat"));
        ServeList(c.dat, 1);
        CRecorder rec;
        EXPECT_EQ(Run(rec), 3030);
        EXPECT_EQ(rec.ends, std::vector<int>{0});
        EXPECT_NE(m_box.Log().find(c.line), std::string::npos) << m_box.Log();
        EXPECT_NE(m_box.Log().find("UpdateProc : error (code:3030)"), std::string::npos);
        EXPECT_TRUE(m_box.Strays().empty());
    }
    // The list archive is not a zip and there is no list on disk.
    fs::remove(m_box.Prog("u_dat.dat"));
    WriteFile(m_mirror / "game/1/u_dat.dat_1", "this is not a zip archive");
    CRecorder rec;
    EXPECT_EQ(Run(rec), 3030);
    EXPECT_NE(
        m_box.Log().find("DownloadAndUnzip : unzip error (url:u_dat.dat_1, temp:~u_temp0.tmp)"),
        std::string::npos)
        << m_box.Log();
    EXPECT_FALSE(fs::exists(m_box.Prog("~u_temp0.tmp")));
}

TEST_F(EngineTest, BadItemsStayInsideTheProgramFolder) {
    std::vector<U_ITEM> items = {
        MakeItem("ok.txt", "ok.zip", 2),
        MakeItem("junk.txt", "junk.zip", 4),
        MakeItem("../escape.txt", "escape.zip", 4),
        MakeItem("/tmp/u_abs_escape.txt", "escape.zip", 4),
        MakeItem("evil.txt", "evil.zip", 4),
    };
    ServeList(DatBytes(Header(1, int32_t(items.size())), items), 1);
    ASSERT_TRUE(WriteZip(m_mirror / "game/1/ok.zip", {{"ok.txt", "ok"}}));
    WriteFile(m_mirror / "game/1/junk.zip", "junk, not a zip");
    ASSERT_TRUE(WriteZip(m_mirror / "game/1/escape.zip", {{"../escape.txt", "bad!"}}));
    ASSERT_TRUE(WriteZip(m_mirror / "game/1/evil.zip", {{"../evil.txt", "bad!"}}));
    CRecorder rec;
    EXPECT_EQ(Run(rec), 0) << m_box.Log();  // an archive that cannot be extracted counts as done
    const std::string log = m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("ok.txt")), "ok");
    EXPECT_NE(log.find("DownloadAndUnzip : unzip error (url:junk.zip, temp:~u_temp"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DownloadAndUnzip : unzip error (url:evil.zip, temp:~u_temp"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("CheckDownloadItem : file name error (file:../escape.txt)"),
              std::string::npos);
    EXPECT_NE(log.find("CheckDownloadItem : file name error (file:/tmp/u_abs_escape.txt)"),
              std::string::npos);
    EXPECT_EQ(Count(m_nginx.AccessLog(), "escape.zip"), 0u);
    EXPECT_TRUE(m_box.Strays().empty());
    EXPECT_FALSE(fs::exists("/tmp/u_abs_escape.txt"));
    for (const char* f : {"~u_temp0.tmp", "~u_temp1.tmp"}) EXPECT_FALSE(fs::exists(m_box.Prog(f)));
}

// An archive that arrives but cannot be put in place counts as done and the run succeeds,
// but the engine knows the file is missing and the log names it; the next run that puts it
// in place leaves nothing.
TEST_F(EngineTest, FilesThatCouldNotBePutInPlaceAreNamed) {
    std::vector<U_ITEM> items = {MakeItem("ok.txt", "ok.zip", 2),
                                 MakeItem("data/junk.txt", "junk.zip", 4)};
    ServeList(DatBytes(Header(1, int32_t(items.size())), items), 1);
    ASSERT_TRUE(WriteZip(m_mirror / "game/1/ok.zip", {{"ok.txt", "ok"}}));
    WriteFile(m_mirror / "game/1/junk.zip", "junk, not a zip");
    CPUpdate engine;
    CRecorder rec;
    EXPECT_EQ(Run(rec, 0, &engine), 0) << m_box.Log();
    EXPECT_EQ(engine.GetFilesLeft(), std::vector<std::string>{"data/junk.txt"});
    EXPECT_EQ(Count(m_box.Log(), "UpdateProc : file left (file:data/junk.txt)"), 1u)
        << m_box.Log();

    ASSERT_TRUE(WriteZip(m_mirror / "game/1/junk.zip", {{"data/junk.txt", "junk"}}));
    CRecorder again;
    EXPECT_EQ(Run(again, 0, &engine), 0) << m_box.Log();
    EXPECT_TRUE(engine.GetFilesLeft().empty());
    EXPECT_EQ(ReadFile(m_box.Prog("data/junk.txt")), "junk");
}

// A file that cannot go in place when its batch is committed (a folder in the way) is left as
// before, named and logged, while the other items of the same batch are in place; no
// temporary file stays, and the folder in the way keeps what it held.
TEST_F(EngineTest, AFileThatFailsItsCommitIsLeftAndTheBatchGoesIn) {
    std::vector<U_ITEM> items;
    for (int i = 0; i < 6; ++i)
        items.push_back(MakeItem("f" + std::to_string(i) + ".txt", "f" + std::to_string(i) + ".zip",
                                 2));
    items.push_back(MakeItem("blocked.txt", "blocked.zip", 3));
    ServeList(DatBytes(Header(1, int32_t(items.size())), items), 1);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(WriteZip(m_mirror / ("game/1/f" + std::to_string(i) + ".zip"),
                             {{"f" + std::to_string(i) + ".txt", "v" + std::to_string(i)}}));
    ASSERT_TRUE(WriteZip(m_mirror / "game/1/blocked.zip", {{"blocked.txt", "new"}}));
    fs::create_directories(m_box.Prog("blocked.txt"));
    WriteFile(m_box.Prog("blocked.txt/keep"), "kept");
    auto engine = std::make_unique<CPUpdate>();
    CRecorder rec;
    EXPECT_EQ(Run(rec, 0, engine.get()), 0) << m_box.Log();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadFile(m_box.Prog("f" + std::to_string(i) + ".txt")), "v" + std::to_string(i));
    EXPECT_EQ(ReadFile(m_box.Prog("blocked.txt/keep")), "kept");
    EXPECT_EQ(engine->GetFilesLeft(), std::vector<std::string>{"blocked.txt"});
    EXPECT_NE(m_box.Log().find("DownloadAndUnzip : unzip error (url:blocked.zip, temp:~u_temp"),
              std::string::npos)
        << m_box.Log();
    // The run's thread removes its folders after the end report: gone with the engine.
    engine.reset();
    EXPECT_FALSE(fs::exists(m_box.Prog("~u_stage")));
    EXPECT_TRUE(m_box.Strays().empty());
}

TEST_F(EngineTest, WorkerThatCannotStart) {
    WriteFile(Release("a.txt"), "a");
    WriteFile(Release("b.txt"), "b");
    Publish(1);
    for (int failing : {0, 1}) {
        SCOPED_TRACE(failing);
        fs::remove_all(m_box.Prog());
        fs::create_directories(m_box.Prog());
        fs::current_path(m_box.Prog());
        CWorkerFailingUpdate engine(failing);
        CRecorder rec;
        EXPECT_EQ(Run(rec, 0, &engine), 3050);
        EXPECT_EQ(rec.ends, std::vector<int>{0});
        const std::string log = m_box.Log();
        EXPECT_NE(log.find("UpdateProc : error (code:3050)"), std::string::npos);
        size_t worker0_end = log.find("DownloadThreadProc : end (file:~u_temp0.tmp)");
        if (failing == 1) {
            // Worker 0 ended before the run released what it uses.
            ASSERT_NE(worker0_end, std::string::npos) << log;
            EXPECT_LT(worker0_end, log.find("UpdateProc : end"));
        } else {
            EXPECT_EQ(worker0_end, std::string::npos);
        }
    }
}

TEST_F(EngineTest, TwoArchivesWithOnePathNeverMix) {
    const size_t size = 6 << 20;
    std::vector<U_ITEM> items;
    for (int i = 0; i < 6; ++i) {
        std::string url = "same" + std::to_string(i) + ".zip";
        items.push_back(MakeItem("same" + std::to_string(i), url, uint32_t(size)));
        ASSERT_TRUE(WriteZip(m_mirror / ("game/1/" + url),
                             {{"same.bin", std::string(size, char('a' + i))}}));
    }
    ServeList(DatBytes(Header(1, int32_t(items.size())), items), 1);
    CRecorder rec;
    EXPECT_EQ(Run(rec), 0) << m_box.Log();
    std::string got = ReadFile(m_box.Prog("same.bin"));
    ASSERT_EQ(got.size(), size);
    EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos) << "content of two archives mixed";
    for (auto& e : fs::directory_iterator(m_box.Prog()))
        EXPECT_TRUE(e.path().filename() == "same.bin" ||
                    e.path().filename().string().rfind("u_", 0) == 0)
            << e.path();
}

// An archive inflates no further than its record allows (file_size and 2 MiB): a bomb is
// refused with a line naming it and the cap, the old file stays. What a run that died left in
// the staging folder and the transfer files is gone after the next run, and so is the folder.
TEST_F(EngineTest, ArchivesInflateNoFurtherThanTheirRecordsAllow) {
    const uint32_t small = 100;
    std::vector<U_ITEM> items = {
        MakeItem("bomb.bin", "bomb.zip", small),
        MakeItem("fits.bin", "fits.zip", small),
        MakeItem("ok.txt", "ok.zip", 2),
    };
    ServeList(DatBytes(Header(1, int32_t(items.size())), items), 1);
    ASSERT_TRUE(WriteZip(m_mirror / "game/1/bomb.zip", {{"bomb.bin", std::string(8 << 20, 0)}}));
    // An archive may carry a little more than its file.
    const std::string extra(1 << 20, 'e');
    ASSERT_TRUE(WriteZip(m_mirror / "game/1/fits.zip",
                         {{"fits.bin", std::string(small, 'f')}, {"fits-note.txt", extra}}));
    ASSERT_TRUE(WriteZip(m_mirror / "game/1/ok.zip", {{"ok.txt", "ok"}}));
    WriteFile(m_box.Prog("bomb.bin"), "old");
    WriteFile(m_box.Prog("~u_stage/4242.0.tmp"), "left by a run that died");
    WriteFile(m_box.Prog("~u_stage/4242.1.tmp"), "left by a run that died");
    WriteFile(m_box.Prog("~u_temp1.tmp"), "left by a run that died");
    WriteFile(m_box.Prog("~u_dat.tmp"), "left by a signed run that died");

    CRecorder rec;
    EXPECT_EQ(Run(rec), 0) << m_box.Log();  // an archive that cannot be extracted counts as done
    const std::string log = m_box.Log();
    EXPECT_TRUE(InOrder(
        log, {"[0] UpdateProc : start", "[0] UpdateProc : removed 2 temporary files (dir:~u_stage)",
              "[0] UpdateProc : create http"}));
    const std::string cap = std::to_string(small + (2 << 20));
    const size_t at = log.find("DownloadAndUnzip : unzip size cap (url:bomb.zip, temp:~u_temp");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(", cap:" + cap + ", size:8388608)", at), std::string::npos) << log;
    EXPECT_NE(log.find("DownloadAndUnzip : unzip error (url:bomb.zip, temp:~u_temp"),
              std::string::npos);
    EXPECT_EQ(ReadFile(m_box.Prog("bomb.bin")), "old");
    EXPECT_EQ(ReadFile(m_box.Prog("fits.bin")), std::string(small, 'f'));
    EXPECT_EQ(ReadFile(m_box.Prog("fits-note.txt")), extra);
    EXPECT_EQ(ReadFile(m_box.Prog("ok.txt")), "ok");
    for (const char* f : {"~u_stage", "~u_temp0.tmp", "~u_temp1.tmp", "~u_dat.tmp"})
        EXPECT_FALSE(fs::exists(m_box.Prog(f))) << f;
    EXPECT_TRUE(m_box.Strays().empty());
}

// The list archive is bound by its header's item_count, read before it is extracted: a list
// of 0 items with 100,000 records' worth of bytes behind it is refused and the run goes on
// with the list on disk (none here).
TEST_F(EngineTest, TheListArchiveIsBoundByItsItemCount) {
    const uint64_t cap = 1936;
    const std::string dat = DatBytes(Header(1, 0), {}) + std::string(100000ull * 1084, '\0');
    WriteFile(m_mirror / "game/u_ver.dat", VerBytes(1, Crc(dat)));
    ASSERT_TRUE(WriteZip(m_mirror / "game/1/u_dat.dat_1", {{"u_dat.dat", dat}}));
    CRecorder rec;
    EXPECT_EQ(Run(rec), 3030) << m_box.Log();
    const std::string log = m_box.Log();
    EXPECT_NE(log.find("DownloadAndUnzip : unzip size cap (url:u_dat.dat_1, temp:~u_temp0.tmp, "
                       "cap:" +
                       std::to_string(cap) + ", size:" + std::to_string(dat.size()) + ")"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(m_box.Prog("u_dat.dat")));
    EXPECT_FALSE(fs::exists(m_box.Prog("~u_stage")));
}

// A folder that cannot be written is said to be the fault, with the path and the system's
// reason, beside the codes and lines of a failed transfer or extraction; the old file stays.
// Read-only mounts need a mount namespace of the test's own (root).
TEST_F(EngineTest, LocalFaultsAreLoggedAsLocal) {
    WriteFile(Release("ro/file.txt"), "new");
    WriteFile(Release("ok.txt"), "ok");
    Publish(1);
    const std::string prog = m_box.Prog();
    // One run in a child whose folder `readOnly` is mounted read-only; its last error.
    auto runWithReadOnly = [&](const std::string& readOnly) {
        return RunInChild([&]() -> std::string {
            std::string why = UsePrivateMounts();
            if (why.empty()) why = BindReadOnly(readOnly);
            if (!why.empty()) return "skip " + why;
            if (chdir(prog.c_str()) != 0) return "chdir failed";  // onto the new mount
            CPUpdate engine;
            CRecorder rec;
            engine.SetOutbound(&rec);
            if (!engine.Create(m_nginx.Url(), "", "game") || !engine.Update(0))
                return std::to_string(engine.GetLastError());
            rec.WaitEnd();
            return std::to_string(engine.GetLastError());
        });
    };

    WriteFile(m_box.Prog("ro/file.txt"), "old content");
    const std::string sub = runWithReadOnly(m_box.Prog("ro"));
    if (sub.rfind("skip ", 0) == 0) GTEST_SKIP() << "no mounts of our own: " << sub.substr(5);
    EXPECT_EQ(sub, "0") << m_box.Log();
    std::string log = m_box.Log();
    EXPECT_NE(log.find("DownloadAndUnzip : unzip error (url:f/ro/file.txt.zip"), std::string::npos)
        << log;
    const size_t at = log.find("DownloadAndUnzip : file write error (path:ro/.file.txt.~");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.find(", reason:", at), 33), ", reason:Read-only file system)\r\n");
    EXPECT_EQ(ReadFile(m_box.Prog("ro/file.txt")), "old content");
    EXPECT_EQ(ReadFile(m_box.Prog("ok.txt")), "ok");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_box.Prog("ro")), fs::directory_iterator()), 1);

    // The whole folder read-only: the version file cannot be stored, which is no mirror's
    // fault; the code stays that of a failed version fetch.
    fs::remove_all(prog);
    fs::create_directories(prog);
    EXPECT_EQ(runWithReadOnly(prog), "1020");
    log = m_box.Log();
    EXPECT_TRUE(
        InOrder(log, {"[1] CPUpdate : url download error (" + m_nginx.Url() + "/game/u_ver.dat)",
                      "[1] DownloadVersion : local file error (file:u_ver.dat, "
                      "reason:Read-only file system)"}))
        << log;
}

// A run begun from the end report, while the ended run's thread still takes its last steps,
// starts: it does not find the thread busy and fail as a thread error.
TEST_F(EngineTest, ARunBegunFromTheEndReportStarts) {
    // Holds the engine's thread in its end report for a while after telling the test.
    struct SlowEnd : CRecorder {
        void OnEndUpdate(int ok) override {
            CRecorder::OnEndUpdate(ok);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    } rec;
    WriteFile(Release("readme.txt"), "read me", 1700000000);
    Publish(1);
    CPUpdate engine;
    ASSERT_EQ(Run(rec, 0, &engine), 0) << m_box.Log();
    EXPECT_EQ(engine.Update(0), 1) << engine.GetLastError();
    std::unique_lock<std::mutex> l(rec.m);
    EXPECT_TRUE(rec.cv.wait_for(l, std::chrono::seconds(60), [&] { return rec.ends.size() == 2; }));
}

// A large item fetched in two ranges over both channels at once: from a canned mirror that
// answers ranges well or badly, and end to end from nginx.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "CNginxServer.h"
#include "EngineTestUtil.h"
#include "update/CPUpdate.h"

namespace {

// How the canned mirror answers a request that names a range.
enum class Ranges {
    Served,     // as asked
    Ignored,    // 200 with the whole file
    CutOnce,    // the first request for a region past byte 0 is cut half way
    Shifted,    // a region past byte 0 comes with a Content-Range one byte early
    CutAlways,  // every request past byte 0 is cut half way
};

// A mirror serving a folder over HTTP/1.0, one thread per connection, bodies in paced blocks.
// The body of a region from byte 0 waits (bounded) until a region past it has been asked for,
// so the two halves of an item are always fetched at the same time by two workers. Requests
// are recorded as "PATH RANGE STATUS" (RANGE "-" when none) before they are answered.
class CRangeMirror {
public:
    // pauseMs: the pause after each 64 KiB block.
    CRangeMirror(std::string root, Ranges ranges, int pauseMs = 5)
        : m_root(std::move(root)), m_ranges(ranges), m_pauseMs(pauseMs) {
        m_fd = ListenOnLoopback(&m_port);
        m_thread = std::thread([this] { Accept(); });
    }
    ~CRangeMirror() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
        for (std::thread& t : m_connections) t.join();
        close(m_fd);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> Requests(const std::string& path) {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<std::string> out;
        for (const std::string& r : m_requests)
            if (r.rfind(path + " ", 0) == 0) out.push_back(r.substr(path.size() + 1));
        return out;
    }

private:
    void Accept() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept(m_fd, nullptr, nullptr);
            if (c >= 0) m_connections.emplace_back([this, c] { Serve(c); });
        }
    }

    static std::string Header(const std::string& head, const std::string& name) {
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        const size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }

    void Serve(int c) {
        const std::string head = ReadRequestHead(c);
        const size_t sp = head.find(' ');
        const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
        const std::string body = ReadFile(m_root + path);
        const std::string range = Header(head, "Range");
        uint64_t first = 0, last = body.size() ? body.size() - 1 : 0;
        bool partial = false, cut = false, gated = false;
        if (!fs::exists(m_root + path)) {
            Record(path, range, 404);
            Send(c, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", "", 0, false);
            close(c);
            return;
        }
        if (!range.empty() && m_ranges != Ranges::Ignored) {
            first = std::strtoull(range.c_str() + 6, nullptr, 10);
            const size_t dash = range.find('-');
            if (dash + 1 < range.size())
                last = std::strtoull(range.c_str() + dash + 1, nullptr, 10);
            partial = true;
            const bool pastZero = first > 0 && dash + 1 < range.size();
            if (pastZero) {
                std::lock_guard<std::mutex> g(m_lock);
                m_secondAsked = true;
                m_changed.notify_all();
                cut = m_ranges == Ranges::CutOnce && !m_cutDone;
                m_cutDone = m_cutDone || cut;
            }
            cut = cut || (m_ranges == Ranges::CutAlways && first > 0);
            gated = first == 0 && dash + 1 < range.size();
            if (pastZero && m_ranges == Ranges::Shifted) {
                --first;
                --last;
            }
        }
        const std::string part = body.substr(first, last - first + 1);
        std::string answer = partial ? "HTTP/1.0 206 Partial Content\r\n" : "HTTP/1.0 200 OK\r\n";
        if (partial)
            answer += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                      "/" + std::to_string(body.size()) + "\r\n";
        answer += "Content-Length: " + std::to_string(part.size()) + "\r\nETag: \"e1\"\r\n\r\n";
        // Recorded before the answer goes: a client may end its run as soon as the body is in.
        Record(path, range, partial ? 206 : 200);
        Send(c, answer, part, cut ? part.size() / 2 : part.size(), gated);
        close(c);
    }

    // The head, then limit bytes of body in paced blocks (gated: once a region past byte 0
    // was asked for). A client that hung up ends it.
    void Send(int c, const std::string& head, const std::string& body, size_t limit, bool gated) {
        if (send(c, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size())) return;
        if (gated) {
            std::unique_lock<std::mutex> l(m_lock);
            m_changed.wait_for(l, std::chrono::seconds(10),
                               [&] { return m_secondAsked || m_stop; });
        }
        for (size_t done = 0; done < limit && !m_stop;) {
            const size_t n = std::min<size_t>(64 << 10, limit - done);
            const ssize_t w = send(c, body.data() + done, n, MSG_NOSIGNAL);
            if (w <= 0) break;
            done += size_t(w);
            std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
        }
    }

    void Record(const std::string& path, const std::string& range, int status) {
        std::lock_guard<std::mutex> g(m_lock);
        m_requests.push_back(path + " " + (range.empty() ? "-" : range) + " " +
                             std::to_string(status));
    }

    std::string m_root;
    Ranges m_ranges;
    int m_pauseMs;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections;  // the accepting thread's
    std::mutex m_lock;                       // guards what follows
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    bool m_secondAsked = false;
    bool m_cutDone = false;
};

// Records the reports of each worker apart, beside CRecorder's totals.
class CSplitRecorder : public CRecorder {
public:
    void OnItemBegin(int worker, const char* file_name, int size) override {
        CRecorder::OnItemBegin(worker, file_name, size);
        std::lock_guard<std::mutex> g(m);
        sizes[worker & 1].push_back(size);
    }
    void OnItemProgress(int worker, const char* file_name, int chunk, int received,
                        int size) override {
        CRecorder::OnItemProgress(worker, file_name, chunk, received, size);
        std::lock_guard<std::mutex> g(m);
        bytesByWorker[worker & 1] += chunk;
    }
    std::vector<int> sizes[2];
    long long bytesByWorker[2] = {0, 0};
};

class SplitTest : public ::testing::Test {
protected:
    // One item of size random bytes (stored nearly as large in its archive), published for
    // url; returns the archive's size.
    uint64_t PublishBig(const std::string& url, size_t size = 2 << 20) {
        m_content = RandomBytes(size, 77);
        WriteFile(m_release / "big.bin", m_content);
        auto [rc, out] =
            RunCommand(std::string(U_PUBLISH_EXE) + " --release " + m_release.Path() +
                       " --name game --version 1 --out " + m_mirror.Path() + " --mirror " + url +
                       " --unsigned");
        EXPECT_EQ(rc, 0) << out;
        return fs::file_size(m_mirror / "game/1/f/big.bin.zip");
    }

    // One run with the split threshold at 1 MiB (unless given), stopped once stopAfter bytes
    // came (0: never) and, with also (called under rec.m), once it holds too; the last error.
    int Run(CRecorder& rec, const std::string& url, long long stopAfter = 0,
            uint64_t splitAbove = 1 << 20, const std::function<bool()>& also = nullptr) {
        CPUpdate engine;
        engine.SetSplitThreshold(splitAbove);
        engine.SetOutbound(&rec);
        if (!engine.Create(url, "", "game") || engine.Update(0) != 1) return engine.GetLastError();
        for (int i = 0; stopAfter > 0 && i < 400; ++i) {
            {
                std::lock_guard<std::mutex> g(rec.m);
                if (rec.progressBytes > stopAfter && (!also || also())) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (stopAfter > 0) engine.Stop();
        EXPECT_NE(rec.WaitEnd(), -1) << "no OnEndUpdate";
        m_remaining = engine.GetRemainCount();
        return engine.GetLastError();
    }

    // Bytes a split's description in ~u_part claims (the first half's up to its hole, the
    // second's from the half h to its end); 0 while there is none.
    uint64_t KeptByDescription(uint64_t h) const {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(m_box.Prog("~u_part"), ec)) {
            if (e.path().extension() != ".inf") continue;
            const std::string info = ReadFile(e.path());
            unsigned long long kept0 = 0, holeTo = 0, end = 0;
            const size_t at = info.find("\nhole=");
            if (at != std::string::npos &&
                sscanf(info.c_str() + at, "\nhole=%llu-%llu\nend=%llu\n", &kept0, &holeTo,
                       &end) == 3 &&
                holeTo == h && end >= h)
                return kept0 + (end - h);
        }
        return 0;
    }

    // Nothing of the transfers stays in the program folder.
    void ExpectNoTemporaries() {
        for (const char* name : {"~u_stage", "~u_part", "~u_temp0.tmp", "~u_temp1.tmp"})
            EXPECT_FALSE(fs::exists(m_box.Prog(name))) << name << "\n" << m_box.Log();
    }

    CUpdateSandbox m_box;
    CTempDir m_mirror{"u_mirror"};
    CTempDir m_release{"u_release"};
    std::string m_content;
    int m_remaining = -1;
};

}  // namespace

// Each way a mirror may answer the two ranges: the file arrives right, the bytes reported add
// up to the archive once (plus what a failed attempt brought), the item counts once, and
// nothing is left behind.
TEST_F(SplitTest, TheHalvesJoinOrTheItemComesWhole) {
    struct Case {
        const char* name;
        Ranges ranges;
        // The archive's requests, "RANGE STATUS", with {H} the second half's first byte,
        // {Z} the archive's size and {K} what the cut attempt kept.
        std::vector<std::string> requests;
        const char* progress;  // the bytes reported in all: "Z", "H+Z" or "K-H+H+Z"
        const char* logged;    // a line the run writes, or ""
    } cases[] = {
        {"joined", Ranges::Served, {"bytes=0-{H-1} 206", "bytes={H}-{Z-1} 206"}, "Z", ""},
        {"no range support: whole on one channel",
         Ranges::Ignored,
         {"bytes=0-{H-1} 200", "- 200"},
         "Z",
         "DownloadAndUnzip : range refused (url:f/big.bin.zip, http:"},
        // The cut attempt keeps the first half and what came of the second; the next one
        // continues from there on one channel.
        {"the second half cut: tried again",
         Ranges::CutOnce,
         {"bytes=0-{H-1} 206", "bytes={H}-{Z-1} 206", "bytes={K}- 206"},
         "K-H+H+Z",
         "DownloadAndUnzip : partial kept (url:f/big.bin.zip, size:"},
        // A half that comes from elsewhere is taken by neither worker; the first half is
        // kept and continued on one channel.
        {"a wrong Content-Range",
         Ranges::Shifted,
         {"bytes=0-{H-1} 206", "bytes={H}-{Z-1} 206", "bytes={H}-{Z-1} 206", "bytes={H}- 206"},
         "H+Z",
         "DownloadAndUnzip : range refused (url:f/big.bin.zip, http:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_mirror.Path());
        fs::remove_all(m_box.Prog());
        fs::create_directories(m_box.Prog());
        fs::current_path(m_box.Prog());
        auto mirror = std::make_unique<CRangeMirror>(m_mirror.Path(), c.ranges);
        const uint64_t z = PublishBig(mirror->Url());
        const uint64_t h = z / 2, k = h + (z - h) / 2;
        CSplitRecorder rec;
        EXPECT_EQ(Run(rec, mirror->Url()), 0) << m_box.Log();
        EXPECT_EQ(ReadFile(m_box.Prog("big.bin")), m_content);
        EXPECT_EQ(m_remaining, 0);
        ExpectNoTemporaries();
        if (*c.logged) {
            EXPECT_NE(m_box.Log().find(c.logged), std::string::npos) << m_box.Log();
        }

        std::vector<std::string> want;
        for (std::string r : c.requests) {
            for (const auto& [token, value] : std::vector<std::pair<std::string, uint64_t>>{
                     {"{H-1}", h - 1}, {"{H}", h}, {"{Z-1}", z - 1}, {"{K}", k}})
                for (size_t p; (p = r.find(token)) != std::string::npos;)
                    r.replace(p, token.size(), std::to_string(value));
            want.push_back(r);
        }
        std::vector<std::string> got = mirror->Requests("/game/1/f/big.bin.zip");
        // Requests that end at the same moment may be recorded in either order.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << m_box.Log();
        const std::string progress = c.progress;
        const uint64_t reported = progress == "Z" ? z : progress == "H+Z" ? h + z : (k - h) + h + z;
        {
            std::lock_guard<std::mutex> g(rec.m);
            EXPECT_EQ(uint64_t(rec.progressBytes), reported);
        }
        mirror.reset();
    }
}

// The joined item as the window sees it: one begin per worker with a half's size each, the
// item counted once, and the bytes of the two bars adding up to the archive.
TEST_F(SplitTest, EachWorkerReportsItsHalf) {
    CRangeMirror mirror(m_mirror.Path(), Ranges::Served);
    const uint64_t z = PublishBig(mirror.Url());
    CSplitRecorder rec;
    ASSERT_EQ(Run(rec, mirror.Url()), 0) << m_box.Log();
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ(rec.begun, (std::vector<std::string>{"big.bin", "big.bin"}));
    std::vector<int> sizes = {rec.sizes[0].at(0), rec.sizes[1].at(0)};
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{int(z / 2), int(z - z / 2)}));
    EXPECT_EQ(rec.bytesByWorker[0] + rec.bytesByWorker[1], (long long)z);
    EXPECT_GT(rec.bytesByWorker[0], 0);
    EXPECT_GT(rec.bytesByWorker[1], 0);
    ASSERT_EQ(rec.starts.size(), 1u);
    EXPECT_EQ(rec.starts[0], (std::pair<int64_t, int>{int64_t(z), 1}));
    EXPECT_EQ(rec.endsOfItems.size(), 2u);
    for (const auto& e : rec.endsOfItems) EXPECT_TRUE(e.second) << e.first;
    EXPECT_EQ(m_remaining, 0);
}

// A run stopped while both halves come keeps both halves' bytes; the next run continues
// each half from where it stopped, and the bars add up to the archive as if it came whole.
// Where the next attempt goes on one channel, only the bytes before the hole are continued.
TEST_F(SplitTest, AStoppedSplitIsContinuedInBothHalves) {
    for (bool oneChannel : {false, true}) {
        SCOPED_TRACE(oneChannel ? "one channel" : "both halves");
        fs::remove_all(m_mirror.Path());
        fs::remove_all(m_box.Prog());
        fs::create_directories(m_box.Prog());
        fs::current_path(m_box.Prog());
        CRangeMirror mirror(m_mirror.Path(), Ranges::Served, 20);
        const uint64_t z = PublishBig(mirror.Url());
        const uint64_t h = z / 2;
        CSplitRecorder first;
        EXPECT_EQ(Run(first, mirror.Url(), 256 << 10), 3060) << m_box.Log();
        EXPECT_FALSE(fs::exists(m_box.Prog("~u_stage")));
        fs::path partial;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(m_box.Prog("~u_part"), ec))
            if (e.path().extension() == ".part") partial = e.path();
        ASSERT_FALSE(partial.empty()) << m_box.Log();
        const uint64_t length = fs::file_size(partial);
        ASSERT_GT(length, h);
        ASSERT_LT(length, z);
        const std::string info = ReadFile(fs::path(partial).replace_extension(".inf"));
        const size_t at = info.find("\nhole=");
        ASSERT_NE(at, std::string::npos) << info;
        const uint64_t kept0 = std::strtoull(info.c_str() + at + 6, nullptr, 10);
        EXPECT_EQ(info.substr(at),
                  "\nhole=" + std::to_string(kept0) + "-" + std::to_string(h) + "\n");
        EXPECT_GT(kept0, 0u);

        CSplitRecorder second;
        EXPECT_EQ(Run(second, mirror.Url(), 0, oneChannel ? UINT64_MAX : 1 << 20), 0)
            << m_box.Log();
        EXPECT_EQ(ReadFile(m_box.Prog("big.bin")), m_content);
        ExpectNoTemporaries();
        std::vector<std::string> got = mirror.Requests("/game/1/f/big.bin.zip");
        ASSERT_GE(got.size(), 2u);
        got.erase(got.begin(), got.begin() + 2);  // the stopped run's
        std::sort(got.begin(), got.end());
        std::vector<std::string> want =
            oneChannel
                ? std::vector<std::string>{"bytes=" + std::to_string(kept0) + "- 206"}
                : std::vector<std::string>{
                      "bytes=" + std::to_string(kept0) + "-" + std::to_string(h - 1) + " 206",
                      "bytes=" + std::to_string(length) + "-" + std::to_string(z - 1) + " 206"};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << m_box.Log();
        std::lock_guard<std::mutex> g(second.m);
        EXPECT_EQ(uint64_t(second.progressBytes), z);
    }
}

// A stopped split whose second half had come whole: the next run fetches only the rest of the
// first half, and the bars still add up to the archive, the second half's bytes counted once.
TEST_F(SplitTest, ASecondHalfKeptWholeCountsInTheBars) {
    CRangeMirror mirror(m_mirror.Path(), Ranges::Served, 20);
    const uint64_t z = PublishBig(mirror.Url());
    const uint64_t h = z / 2;
    CSplitRecorder first;
    EXPECT_EQ(Run(first, mirror.Url(), 256 << 10), 3060) << m_box.Log();
    fs::path partial;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(m_box.Prog("~u_part"), ec))
        if (e.path().extension() == ".part") partial = e.path();
    ASSERT_FALSE(partial.empty()) << m_box.Log();
    // As the split keeps it when its second half ended before the stop.
    const std::string archive = ReadFile(m_mirror / "game/1/f/big.bin.zip");
    std::string bytes = ReadFile(partial);
    ASSERT_GT(bytes.size(), h);
    bytes = bytes.substr(0, h) + archive.substr(h);
    WriteFile(partial, bytes);

    CSplitRecorder second;
    EXPECT_EQ(Run(second, mirror.Url()), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("big.bin")), m_content);
    ExpectNoTemporaries();
    const std::vector<std::string> got = mirror.Requests("/game/1/f/big.bin.zip");
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.size(), 3u) << m_box.Log();  // the first half's rest alone
    std::lock_guard<std::mutex> g(second.m);
    EXPECT_EQ(uint64_t(second.progressBytes), z);
    ASSERT_EQ(second.starts.size(), 1u);
    EXPECT_EQ(second.starts[0], (std::pair<int64_t, int>{int64_t(z), 1}));
    EXPECT_EQ(m_remaining, 0);
}

// A run killed during a split (the disk as it was at that moment: the partial folder copied,
// then the run abandoned and its own leftovers replaced by the copy) keeps both halves: each
// half's bytes are described while they arrive, so the next run continues each where its
// description ends, and the archive installs whole.
TEST_F(SplitTest, AKilledSplitKeepsBothHalves) {
    CRangeMirror mirror(m_mirror.Path(), Ranges::Served, 40);
    const uint64_t z = PublishBig(mirror.Url(), 8 << 20);
    const uint64_t h = z / 2;
    fs::path copy = m_mirror / "copy";
    {
        CSplitRecorder first;
        CPUpdate engine;
        engine.SetSplitThreshold(1 << 20);
        engine.SetOutbound(&first);
        ASSERT_TRUE(engine.Create(mirror.Url(), "", "game"));
        ASSERT_EQ(engine.Update(0), 1);
        // Until the description, rewritten while the halves arrive, claims more than a quarter
        // of the archive (bounded: the halves take about 3 s unloaded).
        for (int i = 0; i < 1500 && KeptByDescription(h) <= z / 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // What the disk holds now is what a kill -9 leaves.
        fs::copy(m_box.Prog("~u_part"), copy);
        engine.Stop();
        EXPECT_NE(first.WaitEnd(), -1);
    }
    fs::remove_all(m_box.Prog("~u_part"));
    fs::remove_all(m_box.Prog("~u_stage"));
    fs::copy(copy, m_box.Prog("~u_part"));
    std::string info;
    for (auto& e : fs::directory_iterator(m_box.Prog("~u_part")))
        if (e.path().extension() == ".inf") info = ReadFile(e.path());
    unsigned long long kept0 = 0, holeTo = 0, end = 0;
    const size_t at = info.find("\nhole=");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(sscanf(info.c_str() + at, "\nhole=%llu-%llu\nend=%llu\n", &kept0, &holeTo, &end), 3)
        << info;
    EXPECT_GT(kept0, 0u);
    EXPECT_EQ(holeTo, h);
    EXPECT_GT(end, h);
    EXPECT_LT(end, z);

    CSplitRecorder second;
    EXPECT_EQ(Run(second, mirror.Url()), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("big.bin")), m_content);
    ExpectNoTemporaries();
    std::vector<std::string> got = mirror.Requests("/game/1/f/big.bin.zip");
    ASSERT_GE(got.size(), 2u);
    got.erase(got.begin(), got.begin() + 2);  // the abandoned run's
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {
        "bytes=" + std::to_string(kept0) + "-" + std::to_string(h - 1) + " 206",
        "bytes=" + std::to_string(end) + "-" + std::to_string(z - 1) + " 206"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << m_box.Log();
    // At most what one description interval brings is fetched again.
    EXPECT_LT((h - kept0) + (z - end), z - z / 4) << info;
}

// A stopped split whose first half brought nothing keeps only second-half bytes; when the
// mirror's file has another validator since, those bytes are never joined to the new file:
// the first half asks with the kept validator too, and the item comes whole from byte 0.
TEST_F(SplitTest, KeptSecondHalfBytesNeedTheSameFile) {
    // Slow while the file "slow" lies in the mirror's root, so the first run stops half way.
    CNginxServer nginx;
    const fs::path slow = m_mirror / "slow";
    ASSERT_TRUE(nginx.Start(m_mirror.Path(), "sendfile_max_chunk 64k; if (-f " + slow.string() +
                                                 ") { set $limit_rate 512k; }"))
        << nginx.Error();
    const uint64_t z = PublishBig(nginx.Url());
    const uint64_t h = z / 2;
    WriteFile(slow, "");
    CSplitRecorder first;
    // Stopped once the second half brought bytes too: half 0 alone may bring the first
    // 256 KiB while the other worker is slow to start (a busy machine), and then no second
    // half bytes are kept.
    EXPECT_EQ(Run(first, nginx.Url(), 256 << 10, 1 << 20,
                  [&first] { return first.bytesByWorker[1] > 0; }),
              3060)
        << m_box.Log();
    fs::remove(slow);
    fs::path partial;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(m_box.Prog("~u_part"), ec))
        if (e.path().extension() == ".part") partial = e.path();
    ASSERT_FALSE(partial.empty()) << m_box.Log();
    ASSERT_GT(fs::file_size(partial), h);
    // As a split writes it when its first half stopped before its first block.
    const fs::path infoPath = fs::path(partial).replace_extension(".inf");
    std::string info = ReadFile(infoPath);
    const size_t at = info.find("\nhole=");
    ASSERT_NE(at, std::string::npos) << info;
    info = info.substr(0, at) + "\nhole=0-" + std::to_string(h) + "\n";
    WriteFile(infoPath, info);
    // Another validator: nginx's ETag holds the file's time.
    const fs::path archive = m_mirror / "game/1/f/big.bin.zip";
    fs::last_write_time(archive, fs::last_write_time(archive) + std::chrono::hours(1));

    const std::string request = "GET /game/1/f/big.bin.zip HTTP/1.0 ";
    // nginx logs a stopped answer once it notices the peer went, which may come after the
    // stop: the first run's two halves are waited for, so none counts as the second run's.
    for (int i = 0; i < 500 && Count(nginx.AccessLog(), request + "206 ") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t mark = nginx.AccessLog().size();
    CSplitRecorder second;
    EXPECT_EQ(Run(second, nginx.Url()), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("big.bin")), m_content);
    ExpectNoTemporaries();
    // Likewise the refused first half's answer may be logged after the run's end.
    std::string served = nginx.AccessLog().substr(mark);
    for (int i = 0; i < 500 && Count(served, request + "200 ") < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        served = nginx.AccessLog().substr(mark);
    }
    EXPECT_EQ(Count(served, request + "206 "), 0u) << served;
    // The first half's answer, refused, and the whole archive.
    EXPECT_EQ(Count(served, request + "200 "), 2u) << served;
    EXPECT_NE(m_box.Log().find("DownloadAndUnzip : range refused (url:f/big.bin.zip, http:"),
              std::string::npos)
        << m_box.Log();
}

// The second worker fails to start once the first has split the item and offered its second
// half: the run ends (3050) without waiting for that half, the item counted as not begun and
// no staging or temporary file left.
TEST_F(SplitTest, ASecondWorkerThatNeverStartsLeavesNoHalfWaiting) {
    class CLateFailingUpdate : public CPUpdate {
    public:
        explicit CLateFailingUpdate(CRecorder& rec) : m_rec(rec) {}

    protected:
        int StartWorker(CPThread& thread, PTHREAD_PROC proc, void* context, int index) override {
            if (index == 0) return CPUpdate::StartWorker(thread, proc, context, index);
            for (int i = 0; i < 1000; ++i) {
                {
                    std::lock_guard<std::mutex> g(m_rec.m);
                    if (!m_rec.begun.empty()) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return 0;
        }

    private:
        CRecorder& m_rec;
    };
    CRangeMirror mirror(m_mirror.Path(), Ranges::Served);
    PublishBig(mirror.Url());
    CSplitRecorder rec;
    int code = -1, remaining = -1;
    {
        CLateFailingUpdate engine(rec);
        engine.SetSplitThreshold(1 << 20);
        engine.SetOutbound(&rec);
        ASSERT_TRUE(engine.Create(mirror.Url(), "", "game"));
        ASSERT_EQ(engine.Update(0), 1);
        EXPECT_NE(rec.WaitEnd(), -1) << "no OnEndUpdate";
        code = engine.GetLastError();
        remaining = engine.GetRemainCount();
    }
    EXPECT_EQ(code, 3050) << m_box.Log();
    EXPECT_EQ(remaining, 1);
    {
        std::lock_guard<std::mutex> g(rec.m);
        EXPECT_EQ(rec.begun, std::vector<std::string>{"big.bin"});
    }
    for (const char* name : {"~u_stage", "~u_temp0.tmp", "~u_temp1.tmp", "big.bin"})
        EXPECT_FALSE(fs::exists(m_box.Prog(name))) << name << "\n" << m_box.Log();
    EXPECT_NE(m_box.Log().find("DownloadAndUnzip : split (url:f/big.bin.zip"), std::string::npos)
        << m_box.Log();
}

// A mirror that cuts every answer past byte 0 short: each attempt, split or continued on one
// channel, fails; the workers leave, the last after its third failure, and the run ends with the
// item left (3070), its bytes kept to be continued and nothing else left.
TEST_F(SplitTest, AnItemThatNeverCompletesIsLeft) {
    CRangeMirror mirror(m_mirror.Path(), Ranges::CutAlways, 1);
    PublishBig(mirror.Url());
    CSplitRecorder rec;
    EXPECT_EQ(Run(rec, mirror.Url()), 3070) << m_box.Log();
    EXPECT_FALSE(fs::exists(m_box.Prog("big.bin")));
    for (const char* name : {"~u_stage", "~u_temp0.tmp", "~u_temp1.tmp"})
        EXPECT_FALSE(fs::exists(m_box.Prog(name))) << name << "\n" << m_box.Log();
    EXPECT_TRUE(fs::exists(m_box.Prog("~u_part"))) << m_box.Log();
    EXPECT_EQ(Count(m_box.Log(), "DownloadThreadProc : end (file:"), 2u) << m_box.Log();
    // Cut transfers make no end report; the item left still counts as not begun.
    EXPECT_EQ(m_remaining, 1) << m_box.Log();
}

// End to end from nginx, held to 4 MB/s per connection: the item's two halves are the only
// requests for its archive, both partial answers, and the file arrives right.
TEST_F(SplitTest, NginxServesTheTwoHalves) {
    CNginxServer nginx;
    ASSERT_TRUE(nginx.Start(m_mirror.Path(), "limit_rate 4m; sendfile_max_chunk 128k;"))
        << nginx.Error();
    const uint64_t z = PublishBig(nginx.Url(), 6 << 20);
    CSplitRecorder rec;
    ASSERT_EQ(Run(rec, nginx.Url()), 0) << m_box.Log();
    EXPECT_EQ(ReadFile(m_box.Prog("big.bin")), m_content);
    const std::string log = nginx.AccessLog();
    const std::string request = "GET /game/1/f/big.bin.zip HTTP/1.0 ";
    EXPECT_EQ(Count(log, request), 2u) << log;
    std::multiset<std::string> halves;
    for (size_t p = log.find(request); p != std::string::npos; p = log.find(request, p + 1))
        halves.insert(log.substr(p + request.size(), log.find('\n', p) - p - request.size()));
    EXPECT_EQ(halves, (std::multiset<std::string>{"206 " + std::to_string(z / 2),
                                                  "206 " + std::to_string(z - z / 2)}))
        << log;
    ExpectNoTemporaries();
}

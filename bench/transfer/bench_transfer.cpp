// Benchmark of the transfers, each figure a ratio measured in one run against nginx on
// 127.0.0.1:
//  (a) resume: a run stopped when half of one large item's archive has come, then a second
//      run: bytes the mirror sent the second run / the archive's size (goal <= 0.55);
//  (b) max_speed: one item fetched under max_speed=2048 (KB/s): measured rate / 2048 KiB/s
//      (goal within 0.9 .. 1.1);
//  (c) both connections on one large item, from two mirrors held to 8 MiB/s per connection:
//      transfer time / (size / 16 MiB/s) (goal <= 1.2); and the same item from an unlimited
//      mirror: the engine's transfer time / that of `curl -o` on one connection.
//  (a') kill: the same item, its first run killed with SIGKILL at the half, then a second
//      run: bytes the mirror sent the second run / the archive's size (goal <= 0.55);
// Usage: bench_transfer [--resume-mb MB] [--cap-mb MB] [--split-mb MB]
//                       [--only resume|kill|cap|split]
// All data lives in one temporary folder that is removed at the end.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "CNginxServer.h"
#include "CPublisher.h"
#include "CTempDir.h"
#include "update/CPUpdate.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Counts the bytes of the item transfers and waits for the end.
class CMeter : public IUpdateOutbound {
public:
    void OnStartUpdate(int64_t, int) override {}
    void OnEndUpdate(int ok) override {
        std::lock_guard<std::mutex> g(m_m);
        m_ok = ok;
        m_cv.notify_all();
    }
    void OnCheckItem(const char*) override {}
    void OnItemBegin(int, const char*, int) override {
        std::lock_guard<std::mutex> g(m_m);
        if (!m_begun) m_first = Clock::now();
        m_begun = true;
    }
    void OnItemEnd(int, const char*, int, int) override {
        std::lock_guard<std::mutex> g(m_m);
        m_last = Clock::now();
    }
    void OnItemProgress(int, const char*, int chunk, int, int) override { bytes += chunk; }
    int Wait() {
        std::unique_lock<std::mutex> l(m_m);
        m_cv.wait_for(l, std::chrono::minutes(10), [&] { return m_ok >= 0; });
        return m_ok;
    }
    double TransferSeconds() {
        std::lock_guard<std::mutex> g(m_m);
        return Seconds(m_first, m_last);
    }
    std::atomic<int64_t> bytes{0};

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    int m_ok = -1;
    bool m_begun = false;
    Clock::time_point m_first, m_last;
};

// Bytes nginx sent for requests of path in the access-log text.
uint64_t BytesSent(const std::string& log, const std::string& path) {
    std::istringstream in(log);
    std::string line;
    uint64_t sum = 0;
    while (std::getline(in, line)) {
        if (line.find(path) == std::string::npos) continue;
        sum += std::strtoull(line.substr(line.rfind(' ') + 1).c_str(), nullptr, 10);
    }
    return sum;
}

bool Publish(const std::string& release, const std::string& mirror, const std::string& name,
             const std::string& url) {
    PublishOptions po;
    po.release = release;
    po.name = name;
    po.version = 1;
    po.out = mirror;
    po.mirrors = {url};
    CPublisher publisher;
    PublishResult pr;
    std::string error;
    if (!publisher.Publish(po, pr, error)) fprintf(stderr, "publish: %s\n", error.c_str());
    return error.empty();
}

// (a) The first run is held to 200 MB/s so that the stop lands near the half.
int BenchResume(const fs::path& work, CNginxServer& nginx, uint64_t resumeMb) {
    bench::MakeRandomFile(work / "r1/big.bin", resumeMb << 20, 7);
    if (!Publish(work / "r1", work / "mirror", "resume", nginx.Url())) return 1;
    fs::remove_all(work / "r1");
    fs::current_path(work / "prog");
    const uint64_t zipSize = fs::file_size(work / "mirror/resume/1/f/big.bin.zip");
    {
        CPUpdate engine;
        CMeter meter;
        engine.SetOutbound(&meter);
        engine.SetMaxSpeed(int64_t(200) * 1024);
        if (!engine.Create(nginx.Url(), "", "resume") || !engine.Update(0)) return 1;
        while (uint64_t(meter.bytes.load()) < zipSize / 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        engine.Stop();
        meter.Wait();
    }
    const size_t mark = nginx.AccessLog().size();
    double resumeRatio = -1;
    {
        CPUpdate engine;
        CMeter meter;
        engine.SetOutbound(&meter);
        if (engine.Create(nginx.Url(), "", "resume") && engine.Update(0) && meter.Wait() == 1) {
            const uint64_t sent = BytesSent(nginx.AccessLog().substr(mark), "/resume/1/f/");
            resumeRatio = double(sent) / double(zipSize);
        }
    }
    printf("resume: archive %.1f MB, second run fetched / size = %.3f (goal <= 0.55)\n",
           double(zipSize) / 1e6, resumeRatio);
    fs::current_path(work);
    fs::remove_all(work / "prog");
    fs::create_directories(work / "prog");
    return resumeRatio >= 0 ? 0 : 1;
}

// (a') The same item, its first run in a child process killed (SIGKILL) once half of the
// archive has come: what the disk kept is all the second run has.
int BenchKill(const fs::path& work, CNginxServer& nginx, uint64_t resumeMb) {
    bench::MakeRandomFile(work / "k1/big.bin", resumeMb << 20, 8);
    if (!Publish(work / "k1", work / "mirror", "killed", nginx.Url())) return 1;
    fs::remove_all(work / "k1");
    fs::current_path(work / "prog");
    const uint64_t zipSize = fs::file_size(work / "mirror/killed/1/f/big.bin.zip");
    // The child's byte count, shared across the fork.
    void* shared = mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 1;
    auto* arrived = new (shared) std::atomic<int64_t>(0);
    const pid_t child = fork();
    if (child == 0) {
        CPUpdate engine;
        struct CCounting : CMeter {
            std::atomic<int64_t>* out = nullptr;
            void OnItemProgress(int w, const char* n, int chunk, int r, int s) override {
                CMeter::OnItemProgress(w, n, chunk, r, s);
                out->fetch_add(chunk);
            }
        } meter;
        meter.out = arrived;
        engine.SetOutbound(&meter);
        engine.SetMaxSpeed(int64_t(200) * 1024);
        if (engine.Create(nginx.Url(), "", "killed") && engine.Update(0)) meter.Wait();
        _exit(0);
    }
    if (child < 0) return 1;
    const Clock::time_point start = Clock::now();
    while (uint64_t(arrived->load()) < zipSize / 2 && Seconds(start, Clock::now()) < 600)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t atKill = uint64_t(arrived->load());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    munmap(shared, sizeof(std::atomic<int64_t>));
    const size_t mark = nginx.AccessLog().size();
    double ratio = -1;
    {
        CPUpdate engine;
        CMeter meter;
        engine.SetOutbound(&meter);
        if (engine.Create(nginx.Url(), "", "killed") && engine.Update(0) && meter.Wait() == 1) {
            const uint64_t sent = BytesSent(nginx.AccessLog().substr(mark), "/killed/1/f/");
            ratio = double(sent) / double(zipSize);
        }
    }
    printf("kill -9: archive %.1f MB, killed at %.3f of it, second run fetched / size = %.3f "
           "(goal <= 0.55)\n",
           double(zipSize) / 1e6, double(atKill) / double(zipSize), ratio);
    fs::current_path(work);
    fs::remove_all(work / "prog");
    fs::create_directories(work / "prog");
    return ratio >= 0 ? 0 : 1;
}

// (b)
int BenchCap(const fs::path& work, CNginxServer& nginx, uint64_t capMb) {
    bench::MakeRandomFile(work / "r2/capped.bin", capMb << 20, 9);
    if (!Publish(work / "r2", work / "mirror", "cap", nginx.Url())) return 1;
    fs::remove_all(work / "r2");
    fs::current_path(work / "prog");
    double rateRatio = -1, rate = 0;
    {
        CPUpdate engine;
        CMeter meter;
        engine.SetOutbound(&meter);
        engine.SetMaxSpeed(2048);
        if (engine.Create(nginx.Url(), "", "cap") && engine.Update(0) && meter.Wait() == 1) {
            rate = double(meter.bytes.load()) / meter.TransferSeconds();
            rateRatio = rate / (2048.0 * 1024);
        }
    }
    printf("max_speed=2048: %.0f bytes/s, measured / 2048 KiB/s = %.3f (goal 0.9 .. 1.1)\n", rate,
           rateRatio);
    fs::current_path(work);
    fs::remove_all(work / "prog");
    fs::create_directories(work / "prog");
    return rateRatio >= 0 ? 0 : 1;
}

// One run of a fresh engine against url (and url2) for name; the transfer time in seconds and,
// in run, Update to OnEndUpdate; -1 when the run failed.
double RunEngine(const std::string& url, const std::string& url2, const std::string& name,
                 double* run = nullptr, uint64_t splitAbove = kSplitThreshold) {
    CPUpdate engine;
    CMeter meter;
    engine.SetOutbound(&meter);
    engine.SetSplitThreshold(splitAbove);
    const Clock::time_point start = Clock::now();
    if (!engine.Create(url, url2, name) || !engine.Update(0) || meter.Wait() != 1) return -1;
    if (run) *run = Seconds(start, Clock::now());
    return meter.TransferSeconds();
}

// (c): the item published under "split" and served by three more nginx: two held to 8 MiB/s
// per connection (each first sendfile chunk too: 1/32 s of the rate), one unlimited.
int BenchSplit(const fs::path& work, uint64_t splitMb) {
    const std::string limited = "limit_rate 8m; sendfile_max_chunk 256k;";
    CNginxServer slow[2], fast;
    for (CNginxServer* n : {&slow[0], &slow[1]}) {
        if (!n->Start(work / "mirror", limited)) {
            fprintf(stderr, "nginx: %s\n", n->Error().c_str());
            return 1;
        }
    }
    if (!fast.Start(work / "mirror")) return 1;
    bench::MakeRandomFile(work / "r3/large.bin", splitMb << 20, 11);
    if (!Publish(work / "r3", work / "mirror", "split", slow[0].Url())) return 1;
    fs::remove_all(work / "r3");
    const uint64_t zipSize = fs::file_size(work / "mirror/split/1/f/large.bin.zip");
    const auto fresh = [&] {
        fs::current_path(work);
        fs::remove_all(work / "prog");
        fs::create_directories(work / "prog");
        fs::current_path(work / "prog");
    };

    fresh();
    double run = 0;
    const double limitedSeconds = RunEngine(slow[0].Url(), slow[1].Url(), "split", &run);
    const double ideal = double(zipSize) / (16.0 * 1024 * 1024);
    printf(
        "split: archive %.1f MB from two mirrors at 8 MiB/s per connection: transfer %.2f s, "
        "run %.2f s; transfer / (size / 16 MiB/s) = %.3f (goal <= 1.2), run / that = %.3f\n",
        double(zipSize) / 1e6, limitedSeconds, run, limitedSeconds / ideal, run / ideal);

    fresh();
    double wholeRun = 0;
    const double wholeSeconds = RunEngine(fast.Url(), "", "split", &wholeRun, UINT64_MAX);
    fresh();
    const double engineSeconds = RunEngine(fast.Url(), "", "split", &run);
    fresh();
    const std::string command = "curl -s -o " + (work / "prog/large.bin.zip").string() + " " +
                                fast.Url() + "/split/1/f/large.bin.zip";
    const Clock::time_point start = Clock::now();
    const int rc = system(command.c_str());
    const double curlSeconds = Seconds(start, Clock::now());
    printf(
        "split: the same item unlimited from loopback: engine transfer %.2f s (run %.2f s), "
        "curl -o %.2f s; engine / curl = %.3f, run / curl = %.3f\n",
        engineSeconds, run, curlSeconds, engineSeconds / curlSeconds, run / curlSeconds);
    printf(
        "split: the same item on one connection: transfer %.2f s (run %.2f s); split / one "
        "connection: transfer %.3f, run %.3f\n",
        wholeSeconds, wholeRun, engineSeconds / wholeSeconds, run / wholeRun);
    fs::current_path(work);
    fs::remove_all(work / "prog");
    return limitedSeconds > 0 && engineSeconds > 0 && wholeSeconds > 0 && rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t resumeMb = 750, capMb = 16, splitMb = 2000;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--resume-mb") resumeMb = std::strtoull(argv[i + 1], nullptr, 10);
        if (a == "--cap-mb") capMb = std::strtoull(argv[i + 1], nullptr, 10);
        if (a == "--split-mb") splitMb = std::strtoull(argv[i + 1], nullptr, 10);
        if (a == "--only") only = argv[i + 1];
    }
    CTempDir work("u_bench_transfer");
    bench::UseSandbox(work.Path());
    CNginxServer nginx;
    if (!nginx.Start(work / "mirror")) {
        fprintf(stderr, "nginx: %s\n", nginx.Error().c_str());
        return 1;
    }
    const fs::path root = work.Path();
    int failed = 0;
    if (only.empty() || only == "resume") failed |= BenchResume(root, nginx, resumeMb);
    if (only.empty() || only == "kill") failed |= BenchKill(root, nginx, resumeMb);
    if (only.empty() || only == "cap") failed |= BenchCap(root, nginx, capMb);
    if (only.empty() || only == "split") failed |= BenchSplit(root, splitMb);
    fs::current_path("/");
    return failed;
}

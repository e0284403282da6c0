// Benchmark of the transfers, each figure a ratio measured in one run against nginx on
// 127.0.0.1:
//  (a) resume: a run stopped when half of one large item's archive has come, then a second
//      run: bytes the mirror sent the second run / the archive's size (goal <= 0.55);
//  (b) max_speed: one item fetched under max_speed=2048 (KB/s): measured rate / 2048 KiB/s
//      (goal within 0.9 .. 1.1).
// Usage: bench_transfer [--resume-mb MB] [--cap-mb MB]
// All data lives in one temporary folder that is removed at the end.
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

}  // namespace

int main(int argc, char** argv) {
    uint64_t resumeMb = 750, capMb = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--resume-mb") resumeMb = std::strtoull(argv[i + 1], nullptr, 10);
        if (a == "--cap-mb") capMb = std::strtoull(argv[i + 1], nullptr, 10);
    }
    CTempDir work("u_bench_transfer");
    bench::UseSandbox(work.Path());
    CNginxServer nginx;
    if (!nginx.Start(work / "mirror")) {
        fprintf(stderr, "nginx: %s\n", nginx.Error().c_str());
        return 1;
    }
    bench::MakeRandomFile(work / "r1/big.bin", resumeMb << 20, 7);
    bench::MakeRandomFile(work / "r2/capped.bin", capMb << 20, 9);
    if (!Publish(work / "r1", work / "mirror", "resume", nginx.Url()) ||
        !Publish(work / "r2", work / "mirror", "cap", nginx.Url()))
        return 1;
    fs::remove_all(work / "r1");
    fs::remove_all(work / "r2");
    fs::current_path(work / "prog");

    // (a) The first run is held to 200 MB/s so that the stop lands near the half.
    const uint64_t zipSize = fs::file_size(work / "mirror/resume/1/f/big.bin.zip");
    {
        CPUpdate engine;
        CMeter meter;
        engine.SetOutbound(&meter);
        engine.SetMaxSpeed(200 * 1024);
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
    fs::remove_all(work / "prog");
    fs::create_directories(work / "prog");
    fs::current_path(work / "prog");

    // (b)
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
    fs::current_path("/");
    return resumeRatio >= 0 && rateRatio >= 0 ? 0 : 1;
}

// Benchmark of chunked items, each figure against a baseline measured in the same run: a pack
// file (2 GiB unless --size-mb says otherwise) installed in an earlier version, then changed
// as a patch changes one (50 scattered 64 KiB regions rewritten, 8 MiB inserted in the middle,
// 20 MiB appended) and published again, served by nginx on 127.0.0.1.
//  - bytes fetched by the chunked update / the archive's size (goal <= 0.03);
//  - the chunked update's time / the same update fetching and inflating the whole archive
//    (goal <= 0.5);
//  - u_publish's time for the chunked archive / for the archive as before (goal <= 1.3);
//  - peak memory of the process running each update.
// Usage: bench_chunked [--size-mb MB] [--random | --text]
// The pack alternates 1 MiB of random bytes with 1 MiB of text-like bytes (deflating to about
// two thirds, as a game's pack of compressed and plain assets); --random and --text make it
// all of one kind. An archive above 2 GiB (all random) is more than the engine takes whole.
// All data lives in one temporary folder that is removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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

uint64_t g_state = 0x9E3779B97F4A7C15ull;
uint64_t Next() {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}

enum class Kind { Mixed, Random, Text };

// n bytes: random, or words that deflate to about a third.
std::string Plain(size_t n, bool compressible) {
    static const char* words[] = {"update ", "mirror ", "client ", "version ", "archive ",
                                  "item ",   "zip ",    "engine ", "texture ", "sound "};
    std::string s;
    s.reserve(n + 16);
    if (!compressible) {
        s.resize(n);
        for (size_t i = 0; i < n; i += 8) {
            const uint64_t v = Next();
            memcpy(&s[i], &v, std::min<size_t>(8, n - i));
        }
        return s;
    }
    while (s.size() < n) {
        const uint64_t v = Next();
        s += words[v % 10];
        if ((v >> 8) % 7 == 0) s += std::to_string(v >> 40);
    }
    s.resize(n);
    return s;
}

// n bytes of kind: mixed alternates 1 MiB pieces of either, starting with a random one.
std::string Bytes(size_t n, Kind kind) {
    if (kind != Kind::Mixed) return Plain(n, kind == Kind::Text);
    std::string s;
    s.reserve(n);
    for (size_t at = 0, piece = 0; at < n; at += 1u << 20, ++piece)
        s += Plain(std::min<size_t>(1u << 20, n - at), piece % 2 == 1);
    return s;
}

// Writes the pack of version 1 (size bytes) and of version 2 (the patch's changes) block by
// block, so neither is held in memory whole.
void MakePacks(const std::string& v1, const std::string& v2, uint64_t size, Kind kind) {
    constexpr uint64_t kBlock = 64u << 20;
    constexpr uint64_t kRegion = 64u << 10;
    std::vector<uint64_t> rewrites;
    for (int i = 0; i < 50; ++i) rewrites.push_back((size / 50) * uint64_t(i) + (size / 137));
    const uint64_t insertAt = size / 2;
    std::ofstream a(v1, std::ios::binary), b(v2, std::ios::binary);
    for (uint64_t at = 0; at < size; at += kBlock) {
        const uint64_t n = std::min(kBlock, size - at);
        std::string block = Bytes(size_t(n), kind);
        a.write(block.data(), std::streamsize(block.size()));
        for (uint64_t r : rewrites)
            if (r >= at && r + kRegion <= at + n)
                block.replace(size_t(r - at), kRegion, Bytes(kRegion, kind));
        if (insertAt >= at && insertAt < at + n)
            block.insert(size_t(insertAt - at), Bytes(8u << 20, kind));
        b.write(block.data(), std::streamsize(block.size()));
    }
    const std::string tail = Bytes(20u << 20, kind);
    b.write(tail.data(), std::streamsize(tail.size()));
}

// Publishes release as version of "game" into out; the seconds it took.
double Publish(const std::string& release, int version, const std::string& out,
               const std::string& url, uint64_t chunkAbove) {
    PublishOptions po;
    po.release = release;
    po.name = "game";
    po.version = version;
    po.out = out;
    po.mirrors = {url};
    po.chunk_above = chunkAbove;
    PublishResult pr;
    std::string error;
    CPublisher publisher;
    const auto t0 = Clock::now();
    if (!publisher.Publish(po, pr, error)) {
        fprintf(stderr, "publish failed: %s\n", error.c_str());
        exit(1);
    }
    return Seconds(t0, Clock::now());
}

// Counts the bytes a run fetched.
class CCounter : public bench::CEndWaiter {
public:
    void OnItemProgress(int, const char*, int chunk, int, int) override { bytes += chunk; }
    std::atomic<uint64_t> bytes{0};
};

struct ClientFigure {
    double seconds = 0;
    uint64_t bytes = 0;
    long peakKiB = 0;
};

// One update of prog from url in a child process: its time, the bytes it fetched and its
// peak resident memory.
ClientFigure RunClient(const std::string& prog, const std::string& url, bool chunked) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        fs::current_path(prog);
        CCounter counter;
        CPUpdate engine;
        engine.SetChunkedUpdates(chunked);
        engine.SetOutbound(&counter);
        const auto t0 = Clock::now();
        int ok = engine.Create(url, "", "game") && engine.Update(0) == 1 && counter.Wait() == 1;
        ClientFigure f;
        f.seconds = Seconds(t0, Clock::now());
        f.bytes = counter.bytes.load();
        if (!ok) f.seconds = -1;
        if (write(pipeFd[1], &f, sizeof f) != ssize_t(sizeof f)) ok = 0;
        _exit(ok ? 0 : 1);
    }
    close(pipeFd[1]);
    ClientFigure f;
    if (read(pipeFd[0], &f, sizeof f) != ssize_t(sizeof f)) f.seconds = -1;
    close(pipeFd[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    f.peakKiB = usage.ru_maxrss;
    if (f.seconds < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "update failed\n");
        exit(1);
    }
    return f;
}

bool SameFiles(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    for (;;) {
        x.read(p.data(), std::streamsize(p.size()));
        y.read(q.data(), std::streamsize(q.size()));
        if (x.gcount() != y.gcount() || memcmp(p.data(), q.data(), size_t(x.gcount())) != 0)
            return false;
        if (x.gcount() == 0) return true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t sizeMb = 2048;
    Kind kind = Kind::Mixed;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--size-mb") && i + 1 < argc) {
            sizeMb = strtoull(argv[++i], nullptr, 10);
        } else if (!strcmp(argv[i], "--random")) {
            kind = Kind::Random;
        } else if (!strcmp(argv[i], "--text")) {
            kind = Kind::Text;
        } else {
            fprintf(stderr, "usage: bench_chunked [--size-mb MB] [--random | --text]\n");
            return 2;
        }
    }
    CTempDir root("u_bench_chunked");
    bench::UseSandbox(root.Path());
    const std::string r1 = root / "r1", r2 = root / "r2";
    fs::create_directories(r1);
    fs::create_directories(r2);
    printf("making the packs (%llu MiB)...\n", static_cast<unsigned long long>(sizeMb));
    fflush(stdout);
    MakePacks(r1 + "/pack.bin", r2 + "/pack.bin", sizeMb << 20, kind);

    CNginxServer nginx;
    if (!nginx.Start(root.Path())) {
        fprintf(stderr, "nginx: %s\n", nginx.Error().c_str());
        return 1;
    }
    const std::string plainUrl = nginx.Url() + "/plain", chunkUrl = nginx.Url() + "/chunked";
    const uint64_t never = 0, threshold = 64u << 20;
    Publish(r1, 1, root / "plain", plainUrl, never);
    Publish(r1, 1, root / "chunked", chunkUrl, threshold);
    const double pubPlain = Publish(r2, 2, root / "plain", plainUrl, never);
    const double pubChunked = Publish(r2, 2, root / "chunked", chunkUrl, threshold);
    const uint64_t archive = fs::file_size(root / "chunked/game/2/f/pack.bin.zip");
    const uint64_t plainArchive = fs::file_size(root / "plain/game/2/f/pack.bin.zip");

    // The client holds version 1 (a copy; no list, so the run fetches version 2's).
    const std::string prog = root / "prog";
    auto install = [&] {
        fs::remove_all(prog);
        fs::create_directories(prog);
        fs::copy_file(r1 + "/pack.bin", prog + "/pack.bin");
        sync();
    };
    install();
    const ClientFigure whole = RunClient(prog, plainUrl, false);
    if (!SameFiles(prog + "/pack.bin", r2 + "/pack.bin")) {
        fprintf(stderr, "whole update: wrong file\n");
        return 1;
    }
    install();
    const ClientFigure chunked = RunClient(prog, chunkUrl, true);
    if (!SameFiles(prog + "/pack.bin", r2 + "/pack.bin")) {
        fprintf(stderr, "chunked update: wrong file\n");
        return 1;
    }
    const uint64_t map = fs::file_size(root / "chunked/game/2/f/pack.bin.zip.cmap");
    {
        std::ifstream log(root / "state/u_log.log");
        for (std::string line; std::getline(log, line);)
            if (line.find("chunks") != std::string::npos) printf("%s\n", line.c_str());
    }
    const uint64_t fetched = chunked.bytes + map;

    printf("pack %llu MiB (%s), archive %llu bytes (as before: %llu), map %llu bytes\n",
           static_cast<unsigned long long>(sizeMb), kind == Kind::Mixed ? "mixed" : kind == Kind::Random ? "random" : "text-like",
           static_cast<unsigned long long>(archive), static_cast<unsigned long long>(plainArchive),
           static_cast<unsigned long long>(map));
    printf("bytes fetched: chunked %llu (map included), whole %llu: ratio %.4f (goal <= 0.03)\n",
           static_cast<unsigned long long>(fetched), static_cast<unsigned long long>(whole.bytes),
           double(fetched) / double(plainArchive));
    printf("client time: chunked %.2f s, whole archive %.2f s: ratio %.3f (goal <= 0.5)\n",
           chunked.seconds, whole.seconds, chunked.seconds / whole.seconds);
    printf("publish time: chunked %.2f s, as before %.2f s: ratio %.3f (goal <= 1.3)\n",
           pubChunked, pubPlain, pubChunked / pubPlain);
    printf("peak memory: chunked update %ld MiB, whole update %ld MiB\n", chunked.peakKiB / 1024,
           whole.peakKiB / 1024);
    return 0;
}

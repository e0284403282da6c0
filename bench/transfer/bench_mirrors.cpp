// Benchmark of the mirror choice, a ratio measured in one run against four nginx mirrors on
// 127.0.0.1 limited to 0.5, 2, 8 and 32 MB/s per connection (limit_rate, with
// sendfile_max_chunk at 1/32 s of the rate so that no first burst hides the limit). Each
// round lists the four in a new order in the client's header and times a whole update run;
// then the ideal pick: the same run with only the two fastest in the header. Prints each
// round and the median of the rounds' ratios (goal <= 1.25).
// With --gamed each round compares instead a run whose header adds a gamed mirror (sending its
// first 600 KiB of each answer at once and the rest at 2 KiB/s: the probe finds it the fastest)
// to the 0.5, 8 and 32 MB/s ones against the same run without it (goal <= 1.3).
// Usage: bench_mirrors [--rounds N] [--files N] [--file-mb MB] [--seed S] [--gamed] (--gamed
// last: the others are read in pairs)
// All data lives in one temporary folder that is removed at the end.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "CNginxServer.h"
#include "CPublisher.h"
#include "CTempDir.h"
#include "update/CPUpdate.h"
#include "wire/U_HEADER.h"
#include "wire/WireField.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct MirrorSpec {
    const char* label;
    const char* rate;   // nginx limit_rate
    const char* chunk;  // sendfile_max_chunk, 1/32 s of the rate
};
constexpr MirrorSpec kMirrors[] = {
    {"0.5 MB/s", "512k", "16k"},
    {"2 MB/s", "2m", "64k"},
    {"8 MB/s", "8m", "256k"},
    {"32 MB/s", "32m", "1m"},
};

// The lines of the log that say where the channels went.
std::string Picks(const std::string& log, const std::vector<std::string>& urls) {
    std::istringstream in(log);
    std::string line, out;
    while (std::getline(in, line)) {
        const bool pick = line.find("mirror pick") != std::string::npos ||
                          line.find("mirror move") != std::string::npos ||
                          line.find("http open success") != std::string::npos;
        if (!pick) continue;
        for (size_t m = 0; m < urls.size(); ++m) {
            const std::string port = urls[m].substr(urls[m].rfind(':') + 1);
            if (line.find(urls[m] + ")") != std::string::npos ||
                line.find("port:" + port + ")") != std::string::npos) {
                out += line.find("move") != std::string::npos   ? " move"
                       : line.find("pick") != std::string::npos ? " pick:"
                                                                : " open:";
                if (line.find("move") == std::string::npos) out += kMirrors[m].label;
            }
        }
    }
    return out;
}

// One whole run from a fresh program folder whose list names the given mirrors; seconds from
// Update to the end report, or -1 when the run failed.
double TimedRun(const CTempDir& work, const std::vector<std::string>& header, std::string* log) {
    fs::remove_all(work / "prog");
    fs::create_directories(work / "prog");
    fs::current_path(work / "prog");
    U_HEADER h{};
    SetFourcc(h.fourcc, U_HEADER_FOURCC);
    h.u_version = U_HEADER_U_VERSION;
    CopyField(h.name, std::string("game"));
    for (size_t i = 0; i < header.size(); ++i) CopyField(h.mirror_url[i], header[i]);
    {
        std::ofstream out("u_dat.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(&h), sizeof h);
    }
    double seconds = -1;
    {
        CPUpdate engine;
        bench::CEndWaiter wait;
        engine.SetOutbound(&wait);
        if (engine.Create()) {
            const Clock::time_point start = Clock::now();
            if (engine.Update(0) == 1 && wait.Wait() == 1)
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    std::ifstream in(work / "state/u_log.log", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    *log = all.str();
    fs::current_path(work.Path());
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5, files = 24;
    uint64_t fileMb = 2, seed = 1;
    bool gamed = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gamed") gamed = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--files") files = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--file-mb") fileMb = std::strtoull(argv[i + 1], nullptr, 10);
        if (a == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    CTempDir work("u_bench_mirrors");
    bench::UseSandbox(work.Path());

    std::vector<std::unique_ptr<CNginxServer>> servers;
    std::vector<std::string> urls;
    for (const MirrorSpec& m : kMirrors) {
        servers.push_back(std::make_unique<CNginxServer>());
        const std::string extra =
            std::string("limit_rate ") + m.rate + "; sendfile_max_chunk " + m.chunk + ";";
        if (!servers.back()->Start(work / "mirror", extra)) {
            fprintf(stderr, "nginx: %s\n", servers.back()->Error().c_str());
            return 1;
        }
        urls.push_back(servers.back()->Url());
    }
    // Fast for the first bytes of each answer, then a trickle.
    servers.push_back(std::make_unique<CNginxServer>());
    if (!servers.back()->Start(work / "mirror", "limit_rate_after 600k; limit_rate 2k;")) {
        fprintf(stderr, "nginx: %s\n", servers.back()->Error().c_str());
        return 1;
    }
    const std::string gamedUrl = servers.back()->Url();
    for (int i = 0; i < files; ++i)
        bench::MakeRandomFile(work / ("release/data/part" + std::to_string(i) + ".bin"),
                              fileMb << 20, uint64_t(i) + 11);
    {
        PublishOptions po;
        po.release = work / "release";
        po.name = "game";
        po.version = 1;
        po.out = work / "mirror";
        po.mirrors = urls;
        CPublisher publisher;
        PublishResult pr;
        std::string error;
        if (!publisher.Publish(po, pr, error)) {
            fprintf(stderr, "publish: %s\n", error.c_str());
            return 1;
        }
    }
    fs::remove_all(work / "release");

    printf("four mirrors at 0.5 / 2 / 8 / 32 MB/s per connection, release %d x %llu MiB\n", files,
           static_cast<unsigned long long>(fileMb));
    std::mt19937_64 rng(seed);
    std::vector<double> ratios;
    bool failed = false;
    if (gamed) {
        for (int r = 0; r < rounds; ++r) {
            std::vector<std::string> three = {urls[0], urls[2], urls[3]};
            std::shuffle(three.begin(), three.end(), rng);
            std::vector<std::string> four = three;
            four.insert(four.begin() + std::ptrdiff_t(rng() % 4), gamedUrl);
            std::string logWith, logWithout;
            const double with = TimedRun(work, four, &logWith);
            const double without = TimedRun(work, three, &logWithout);
            if (with < 0 || without < 0) {
                fprintf(stderr, "round %d: a run failed\n", r + 1);
                failed = true;
                continue;
            }
            const size_t moves = [&] {
                size_t n = 0;
                for (size_t at = logWith.find("mirror move"); at != std::string::npos;
                     at = logWith.find("mirror move", at + 1))
                    ++n;
                return n;
            }();
            ratios.push_back(with / without);
            printf("round %d: with the gamed mirror %.3f s (%zu moves), without %.3f s, ratio "
                   "%.3f\n",
                   r + 1, with, moves, without, with / without);
        }
        printf("median of %zu rounds: with the gamed mirror / without = %.3f (goal <= 1.3)\n",
               ratios.size(), Median(ratios));
        return failed ? 1 : 0;
    }
    for (int r = 0; r < rounds; ++r) {
        std::vector<int> order = {0, 1, 2, 3}, ideal = {2, 3};
        std::shuffle(order.begin(), order.end(), rng);
        std::shuffle(ideal.begin(), ideal.end(), rng);
        std::vector<std::string> four, two;
        std::string orderText;
        for (int m : order) {
            four.push_back(urls[size_t(m)]);
            orderText += std::string(orderText.empty() ? "" : ", ") + kMirrors[m].label;
        }
        for (int m : ideal) two.push_back(urls[size_t(m)]);
        std::string log4, log2;
        const double t4 = TimedRun(work, four, &log4);
        const double t2 = TimedRun(work, two, &log2);
        if (t4 < 0 || t2 < 0) {
            fprintf(stderr, "round %d: a run failed\n%s\n%s\n", r + 1, log4.c_str(), log2.c_str());
            failed = true;
            continue;
        }
        ratios.push_back(t4 / t2);
        printf("round %d: header %s: %.3f s; ideal pick %.3f s; ratio %.3f\n", r + 1,
               orderText.c_str(), t4, t2, t4 / t2);
        printf("  four:%s\n  ideal:%s\n", Picks(log4, urls).c_str(), Picks(log2, urls).c_str());
    }
    printf("median of %zu rounds: run / ideal pick = %.3f (goal <= 1.25)\n", ratios.size(),
           Median(ratios));
    return failed ? 1 : 0;
}

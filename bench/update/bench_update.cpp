// Benchmark of the update engine, each figure against a baseline measured in the same run:
//  (a) a full update of a ~500 MB release of ~200 files into an empty folder, served by nginx
//      on 127.0.0.1, against curl fetching the same archives one after another with
//      "unzip -o" extracting each (goal: ratio <= 0.7), and against curl fetching eight at a
//      time followed by 16 unzip processes (goal: ratio <= 0.8); the latter once more with
//      every file and folder flushed afterwards, as the engine flushes each file before it
//      renames it into place; and against the machine's limit: the largest of the archives'
//      transfer on two streams, their inflation spread over the cores and the writing of the
//      files (unflushed and flushed);
//      and the same update signed and verified (signed list, every archive's and file's
//      SHA-256 checked) against the same archives under a list without hashes (goal: ratio
//      <= 1.10);
//  (b) the item check of 20,000 up-to-date items against stat() of the same files
//      (goal: ratio <= 1.5).
// Figures are medians over the rounds.
// Usage: bench_update [--files N] [--total-mb MB] [--check-items N] [--rounds N] [--quick]
//                     [--engine-only [--signed]]
// --quick leaves out the serial baseline, the signed update and the item check;
// --engine-only runs the full update alone, round after round (for a profiler), each with the
// resident set before it and its peak during it; with --signed
// each round runs it without hashes and signed and verified, in turns, and prints their ratio.
// All data lives in one temporary folder that is removed at the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "CNginxServer.h"
#include "CPublisher.h"
#include "CTempDir.h"
#include "crypto/CSigningKey.h"
#include "support/CZipEntryReader.h"
#include "support/CZipWriter.h"
#include "update/CPUpdate.h"
#include "wire/SignedFields.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Rng {
    uint64_t s;
    uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Half the files random (incompressible), half text-like (deflates to about a third).
void MakeFile(const std::string& path, size_t size, bool compressible, uint64_t seed) {
    static const char* words[] = {"update", "mirror", "client", "version", "archive", "item",
                                  "zip",    "engine", "worker", "channel", "texture", "sound",
                                  "level",  "config", "shader", "map"};
    Rng rng{seed | 1};
    std::vector<char> buf(1 << 20);
    FILE* f = fopen(path.c_str(), "wb");
    size_t left = size;
    while (left) {
        size_t n = std::min(left, buf.size());
        if (compressible) {
            size_t i = 0;
            while (i < n) {
                uint64_t r = rng.Next();
                const char* w = words[r & 15];
                size_t wl = strlen(w);
                for (size_t k = 0; k < wl && i < n; ++k) buf[i++] = w[k];
                if (i < n) buf[i++] = (r >> 8) % 11 == 0 ? '\n' : ' ';
                if (i < n && (r >> 16) % 3 == 0) buf[i++] = char('0' + (r >> 20) % 10);
            }
        } else {
            for (size_t i = 0; i + 8 <= n; i += 8) {
                uint64_t r = rng.Next();
                memcpy(&buf[i], &r, 8);
            }
        }
        fwrite(buf.data(), 1, n, f);
        left -= n;
    }
    fclose(f);
}

int Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ResetDir(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
}

// One engine run into an empty program folder; seconds, or -1 on failure.
// A copy of update name from under the name plain whose list carries no hashes and no
// signature; the archives are the same files (linked).
bool MakePlainCopy(const std::string& mirror, const std::string& from, const std::string& plain) {
    const std::string list = mirror + "/" + from + "/1/u_dat.dat_1";
    std::vector<uint8_t> dat;
    std::string entry;
    if (!CZipEntryReader::Read(list, 1 << 28, entry, [&](const void* d, size_t n) {
            dat.insert(dat.end(), static_cast<const uint8_t*>(d),
                       static_cast<const uint8_t*>(d) + n);
            return true;
        }))
        return false;
    U_HEADER* header = reinterpret_cast<U_HEADER*>(dat.data());
    memset(header->reserved, 0, sizeof header->reserved);
    CopyField(header->name, plain);
    for (size_t at = U_HEADER_SIZE; at + U_ITEM_SIZE <= dat.size(); at += U_ITEM_SIZE)
        memset(reinterpret_cast<U_ITEM*>(dat.data() + at)->reserved1, 0, U_ITEM_RESERVED1_SIZE);
    fs::create_directories(mirror + "/" + plain + "/1");
    fs::create_directory_symlink(mirror + "/" + from + "/1/f", mirror + "/" + plain + "/1/f");
    CZipWriter zip;
    ZipWriteEntry info;
    info.name = "u_dat.dat";
    info.dosTime = (40u << 25) | (1u << 21) | (1u << 16);  // 2020-01-01 00:00
    const bool written = zip.Open(mirror + "/" + plain + "/1/u_dat.dat_1") &&
                         zip.BeginEntry(info) && zip.Write(dat.data(), dat.size()) &&
                         zip.EndEntry() && zip.Close();
    if (!written) return false;
    U_VER ver{};
    SetFourcc(ver.fourcc, U_VER_FOURCC);
    ver.version = 1;
    ver.dat_crc = uint32_t(crc32(0, dat.data(), uInt(dat.size())));
    std::ofstream(mirror + "/" + plain + "/u_ver.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(&ver), sizeof ver);
    return true;
}

double EngineRun(const std::string& prog, const std::string& url, const std::string& name,
                 const std::string& publicKey = "") {
    ResetDir(prog);
    fs::current_path(prog);
    auto t0 = Clock::now();
    int ok = 0;
    {
        CPUpdate engine;
        bench::CEndWaiter waiter;
        engine.SetOutbound(&waiter);
        engine.SetPublicKeys(publicKey, "");
        if (engine.Create(url, "", name) && engine.Update(0)) ok = waiter.Wait();
        if (ok != 1) fprintf(stderr, "engine run failed: code %d\n", engine.GetLastError());
    }
    auto t1 = Clock::now();
    fs::current_path("/");
    return ok == 1 ? Seconds(t0, t1) : -1;
}

double BaselineRun(const std::vector<std::string>& urls, const std::string& out,
                   const std::string& tmpZip) {
    ResetDir(out);
    auto t0 = Clock::now();
    for (const std::string& u : urls) {
        if (Spawn({"curl", "-s", "-f", "-o", tmpZip, u}) != 0 ||
            Spawn({"unzip", "-o", "-q", tmpZip, "-d", out}) != 0) {
            fprintf(stderr, "baseline failed on %s\n", u.c_str());
            return -1;
        }
    }
    auto t1 = Clock::now();
    fs::remove(tmpZip);
    return Seconds(t0, t1);
}

// The strong baseline: curl fetching eight archives at a time, then unzip -o on 16 processes.
double ParallelBaselineRun(const std::vector<std::string>& urls, const std::string& out,
                           const std::string& zips) {
    ResetDir(out);
    ResetDir(zips);
    std::vector<std::string> fetch = {
        "curl", "-s", "-f", "--no-progress-meter", "--parallel", "--parallel-max", "8"};
    for (size_t i = 0; i < urls.size(); ++i) {
        fetch.push_back("-o");
        fetch.push_back(zips + "/" + std::to_string(i) + ".zip");
        fetch.push_back(urls[i]);
    }
    auto t0 = Clock::now();
    // Two unzips may race to make one folder; the loser is run once more.
    const std::string unzip = "unzip -o -q {} -d " + out;
    const std::string inflate =
        "ls " + zips + "/*.zip | xargs -P16 -I{} sh -c '" + unzip + " || " + unzip + "'";
    if (Spawn(fetch) != 0 || Spawn({"sh", "-c", inflate}) != 0) {
        fprintf(stderr, "parallel baseline failed\n");
        return -1;
    }
    auto t1 = Clock::now();
    fs::remove_all(zips);
    return Seconds(t0, t1);
}

// Seconds to flush every file and folder under dir to the device, 16 processes at a time.
double SyncRun(const std::string& dir) {
    auto t0 = Clock::now();
    const std::string flush = "find " + dir + " -print0 | xargs -0 -P16 -n 16 sync";
    if (Spawn({"sh", "-c", flush}) != 0) {
        fprintf(stderr, "sync failed\n");
        return -1;
    }
    return Seconds(t0, Clock::now());
}

// Runs work(i) for every i below count on the given number of threads, in order of i; seconds,
// or -1 when a work failed.
template <class Work>
double Spread(size_t count, unsigned threads, const Work& work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < count;)
                if (!work(i)) ok = false;
        });
    for (std::thread& t : pool) t.join();
    return ok ? Seconds(t0, Clock::now()) : -1;
}

// The parts of the machine's limit on the full update, each alone.
struct Limits {
    double transfer = 0;   // the archives over two streams into /dev/null
    double inflate = 0;    // every archive inflated (CRC-32 checked) in memory, over the cores
    double write = 0;      // the files written, over the cores
    double writeSync = 0;  // the same, each file and then each folder flushed
};

struct Archive {
    std::string path, url;
    uint64_t size = 0;
};

// archives: biggest first; files: the release's (path under the folder, size).
Limits MeasureLimits(const std::vector<Archive>& archives,
                     const std::vector<std::pair<std::string, uint64_t>>& files,
                     const std::string& out, unsigned threads) {
    Limits l;
    std::vector<std::string> fetch = {
        "curl", "-s", "-f", "--no-progress-meter", "--parallel", "--parallel-max", "2"};
    for (const Archive& a : archives) {
        fetch.push_back("-o");
        fetch.push_back("/dev/null");
        fetch.push_back(a.url);
    }
    auto t0 = Clock::now();
    l.transfer = Spawn(fetch) == 0 ? Seconds(t0, Clock::now()) : -1;
    l.inflate = Spread(archives.size(), threads, [&](size_t i) {
        std::string name;
        return CZipEntryReader::Read(archives[i].path, 1ull << 32, name,
                                     [](const void*, size_t) { return true; });
    });
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 2654435761u >> 13);
    for (bool flush : {false, true}) {
        ResetDir(out);
        for (const auto& f : files)
            fs::create_directories(fs::path(out + "/" + f.first).parent_path());
        double s = Spread(files.size(), threads, [&](size_t i) {
            const int fd = open((out + "/" + files[i].first).c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            bool ok = true;
            for (uint64_t left = files[i].second; ok && left > 0;) {
                const size_t n = size_t(std::min<uint64_t>(left, block.size()));
                ok = write(fd, block.data(), n) == ssize_t(n);
                left -= n;
            }
            if (flush && ok) ok = fdatasync(fd) == 0;
            return close(fd) == 0 && ok;
        });
        if (flush && s >= 0) {
            std::vector<std::string> dirs = {out};
            for (auto& e : fs::recursive_directory_iterator(out))
                if (e.is_directory()) dirs.push_back(e.path());
            auto f0 = Clock::now();
            for (const std::string& d : dirs) {
                const int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0 || fsync(fd) != 0) s = -1;
                if (fd >= 0) close(fd);
            }
            if (s >= 0) s += Seconds(f0, Clock::now());
        }
        (flush ? l.writeSync : l.write) = s;
        fs::remove_all(out);
    }
    return l;
}

// User and system time of this process so far.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 200, checkItems = 20000, rounds = 3;
    double totalMb = 500;
    bool quick = false, engineOnly = false, engineSigned = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
            continue;
        }
        if (a == "--engine-only") {
            engineOnly = true;
            continue;
        }
        if (a == "--signed") {
            engineSigned = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (a == "--files")
            files = atoi(argv[i + 1]);
        else if (a == "--total-mb")
            totalMb = atof(argv[i + 1]);
        else if (a == "--check-items")
            checkItems = atoi(argv[i + 1]);
        else if (a == "--rounds")
            rounds = std::max(1, atoi(argv[i + 1]));
        ++i;
    }
    CTempDir work("u_bench");
    for (const char* d : {"state", "home", "config", "runtime"}) fs::create_directories(work / d);
    setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
    setenv("HOME", (work / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);

    // Release: one file in ten large (12-20 MB), the rest small, scaled to the total.
    Rng rng{12345};
    std::vector<double> raw(static_cast<size_t>(files));
    for (int i = 0; i < files; ++i)
        raw[size_t(i)] = i % 10 == 0 ? 12.0 + double(rng.Next() % 800) / 100
                                     : 0.01 + double(rng.Next() % 200) / 100;
    double sum = 0;
    for (double r : raw) sum += r;
    uint64_t totalBytes = 0;
    std::vector<std::pair<std::string, uint64_t>> releaseFiles;
    for (int i = 0; i < files; ++i) {
        size_t size = size_t(std::min(20.0, raw[size_t(i)] * totalMb / sum) * 1024 * 1024);
        const std::string name =
            "d" + std::to_string(i % 12) + "/file" + std::to_string(i) + ".dat";
        std::string path = work / ("release/" + name);
        fs::create_directories(fs::path(path).parent_path());
        MakeFile(path, size, i % 4 >= 2, uint64_t(i) * 7919 + 1);
        totalBytes += size;
        releaseFiles.emplace_back(name, size);
    }

    CNginxServer nginx;
    fs::create_directories(work / "mirror");
    if (!nginx.Start(work / "mirror")) {
        fprintf(stderr, "nginx: %s\n", nginx.Error().c_str());
        return 1;
    }
    PublishOptions po;
    po.release = work / "release";
    po.name = "bench";
    po.version = 1;
    po.out = work / "mirror";
    po.mirrors = {nginx.Url()};
    // Signed with a key made here; the client of the signed runs trusts it.
    CSigningKey key;
    std::string keyError;
    if (!key.Generate(keyError) || !key.WritePem(work / "u_sign.key", keyError)) {
        fprintf(stderr, "key: %s\n", keyError.c_str());
        return 1;
    }
    const std::string publicKey = key.PublicKey().Base64();
    po.sign_key = work / "u_sign.key";
    CPublisher publisher;
    PublishResult pr;
    std::string error;
    auto p0 = Clock::now();
    if (!publisher.Publish(po, pr, error)) {
        fprintf(stderr, "publish: %s\n", error.c_str());
        return 1;
    }
    printf("release: %d files, %.1f MB, archives %.1f MB (published in %.1f s)\n", pr.items,
           double(pr.bytes) / 1e6, double(pr.archive_bytes) / 1e6, Seconds(p0, Clock::now()));
    fs::remove_all(work / "release");  // disk: only the mirror is needed from here on
    if (!MakePlainCopy(work / "mirror", "bench", "plain")) {
        fprintf(stderr, "cannot make the list without hashes\n");
        return 1;
    }

    std::vector<std::string> urls;
    std::vector<Archive> archives;
    for (auto& e : fs::recursive_directory_iterator(work / "mirror/bench/1/f"))
        if (e.is_regular_file()) {
            urls.push_back(nginx.Url() + "/bench/1/f/" +
                           fs::relative(e.path(), work / "mirror/bench/1/f").generic_string());
            archives.push_back({e.path(), urls.back(), uint64_t(e.file_size())});
        }
    std::sort(archives.begin(), archives.end(),
              [](const Archive& a, const Archive& b) { return a.size > b.size; });
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Warm the page cache with the archives so both sides read them from memory.
    for (auto& e : fs::recursive_directory_iterator(work / "mirror"))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            std::vector<char> b(1 << 20);
            while (in.read(b.data(), std::streamsize(b.size())) || in.gcount() > 0) {
            }
        }

    // One engine run; false when it failed or did not install every byte.
    int64_t runBaseKiB = 0, runPeakKiB = 0;  // the last run's resident set before and at its peak
    auto engineRun = [&](const std::string& name, const std::string& trusted, double& seconds) {
        bench::ResetPeakResident();
        runBaseKiB = bench::ResidentKiB();
        seconds = EngineRun(work / "prog", nginx.Url(), name, trusted);
        runPeakKiB = bench::ResidentKiB("VmHWM:");
        uint64_t installed = 0;
        for (auto& f : fs::recursive_directory_iterator(work / "prog"))
            if (f.is_regular_file() && f.path().parent_path() != fs::path(work / "prog"))
                installed += f.file_size();
        fs::remove_all(work / "prog");
        if (seconds >= 0 && installed != totalBytes)
            fprintf(stderr, "engine installed %llu of %llu bytes\n", (unsigned long long)installed,
                    (unsigned long long)totalBytes);
        return seconds >= 0 && installed == totalBytes;
    };
    if (engineOnly) {
        printf("engine rounds in 5 s (pid %d)\n", int(getpid()));
        fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::vector<double> times, signedTimes;
        for (int r = 0; r < rounds; ++r) {
            double e = 0, s = 0, signedCpu = 0;
            const bool signedFirst = r % 2 == 1;
            const auto signedRound = [&] {
                const double cpu = CpuSeconds();
                const bool ok = engineRun("bench", publicKey, s);
                signedCpu = CpuSeconds() - cpu;
                return ok;
            };
            if (engineSigned && signedFirst && !signedRound()) return 1;
            const double cpu0 = CpuSeconds();
            if (!engineRun("plain", "", e)) return 1;
            const double plainCpu = CpuSeconds() - cpu0;
            if (engineSigned && !signedFirst && !signedRound()) return 1;
            printf("  round %d: engine %.2f s, %.2f s of CPU, resident set %.1f MiB before, peak "
                   "%.1f MiB",
                   r + 1, e, plainCpu, double(runBaseKiB) / 1024, double(runPeakKiB) / 1024);
            if (engineSigned) printf("; signed and verified %.2f s, %.2f s of CPU", s, signedCpu);
            printf("\n");
            fflush(stdout);
            times.push_back(e);
            signedTimes.push_back(s);
        }
        printf("full update: engine %.2f s (median of %d)\n", Median(times), rounds);
        if (engineSigned)
            printf(
                "signed update: signed and verified %.2f s, without hashes %.2f s, ratio "
                "signed/plain %.2f (goal <= 1.10)\n",
                Median(signedTimes), Median(times), Median(signedTimes) / Median(times));
        return 0;
    }
    std::vector<double> engineTimes, base, signedRun, parallel, parallelSync, transfer, inflate,
        write, writeSync;
    for (int r = 0; r < rounds; ++r) {
        // Signed and plain in turns, so neither always runs on the warmer machine.
        double e = 0, s = 0;
        const bool signedFirst = r % 2 == 1;
        if (!quick && signedFirst && !engineRun("bench", publicKey, s)) return 1;
        if (!engineRun("plain", "", e)) return 1;
        if (!quick && !signedFirst && !engineRun("bench", publicKey, s)) return 1;
        double b = 0;
        if (!quick) {
            b = BaselineRun(urls, work / "base", work / "b.zip");
            fs::remove_all(work / "base");
            if (b < 0) return 1;
        }
        const double p = ParallelBaselineRun(urls, work / "base", work / "zips");
        // The flush after it leaves nothing unwritten to slow the next run down.
        const double ps = p < 0 ? -1 : SyncRun(work / "base");
        fs::remove_all(work / "base");
        if (p < 0 || ps < 0) return 1;
        const Limits l = MeasureLimits(archives, releaseFiles, work / "limit", cores);
        if (l.transfer < 0 || l.inflate < 0 || l.write < 0 || l.writeSync < 0) {
            fprintf(stderr, "limit measurement failed\n");
            return 1;
        }
        printf(
            "  round %d: engine %.2f s, signed and verified %.2f s, baseline %.2f s, parallel "
            "baseline %.2f s (+ flush %.2f s); two-stream transfer %.2f s, inflation on %u "
            "threads %.2f s, writing %.2f s (flushed %.2f s)\n",
            r + 1, e, s, b, p, ps, l.transfer, cores, l.inflate, l.write, l.writeSync);
        fflush(stdout);
        engineTimes.push_back(e);
        signedRun.push_back(s);
        base.push_back(b);
        parallel.push_back(p);
        parallelSync.push_back(p + ps);
        transfer.push_back(l.transfer);
        inflate.push_back(l.inflate);
        write.push_back(l.write);
        writeSync.push_back(l.writeSync);
    }
    const double me = Median(engineTimes), mp = Median(parallel), mps = Median(parallelSync);
    const double limit = std::max({Median(transfer), Median(inflate), Median(write)});
    const double limitSync = std::max({Median(transfer), Median(inflate), Median(writeSync)});
    if (!quick)
        printf(
            "full update: engine %.2f s (%.1f MB/s), curl + unzip -o baseline %.2f s, ratio "
            "engine/baseline %.2f (goal <= 0.70)\n",
            me, double(totalBytes) / 1e6 / me, Median(base), me / Median(base));
    printf(
        "full update: engine %.2f s, curl --parallel --parallel-max 8 + xargs -P16 unzip -o %.2f "
        "s, ratio engine/parallel %.2f (goal <= 0.8)\n",
        me, mp, me / mp);
    printf(
        "full update: engine %.2f s, the same followed by a flush of every file and folder %.2f "
        "s, ratio engine/parallel+flush %.2f\n",
        me, mps, me / mps);
    printf(
        "full update: engine %.2f s, machine limit %.2f s (two-stream transfer %.2f s, inflation "
        "%.2f s, writing %.2f s), ratio %.2f; flushed limit %.2f s (writing %.2f s), ratio "
        "%.2f\n",
        me, limit, Median(transfer), Median(inflate), Median(write), me / limit, limitSync,
        Median(writeSync), me / limitSync);
    if (!quick)
        printf(
            "signed update: signed and verified %.2f s, without hashes %.2f s, ratio signed/plain "
            "%.2f (goal <= 1.10)\n",
            Median(signedRun), me, Median(signedRun) / me);
    nginx.Stop();
    fs::remove_all(work / "mirror");

    if (quick) return 0;

    // Item check of up-to-date items against stat() of the same files.
    const std::string prog = work / "check";
    ResetDir(prog);
    fs::current_path(prog);
    std::vector<std::string> names;
    std::vector<U_ITEM> items;
    for (int i = 0; i < checkItems; ++i) {
        std::string name =
            "data/d" + std::to_string(i % 200) + "/item" + std::to_string(i) + ".bin";
        fs::create_directories(fs::path(name).parent_path());
        std::string content = "content " + std::to_string(i);
        std::ofstream(name, std::ios::binary) << content;
        struct stat st {};
        stat(name.c_str(), &st);
        U_ITEM it{};
        it.enabled = 1;
        CopyField(it.file_name, name);
        it.file_time =
            platform::FILETIME::From((uint64_t(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                                     uint64_t(st.st_mtim.tv_nsec) / 100);
        it.file_size = uint32_t(st.st_size);
        items.push_back(it);
        names.push_back(name);
    }
    // Records hold the UTC+9 view, as u_publish writes them: shift by the local correction.
    {
        U_HEADER h{};
        SetFourcc(h.fourcc, U_HEADER_FOURCC);
        h.u_version = U_HEADER_U_VERSION;
        h.version = 1;
        h.item_count = checkItems;
        time_t now = time(nullptr);
        tm lt{};
        localtime_r(&now, &lt);
        int64_t shift = int64_t(-lt.tm_gmtoff / 60 + 540) * 60 + (lt.tm_isdst > 0 ? -3600 : 0);
        std::ofstream out("u_dat.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(&h), sizeof h);
        for (U_ITEM& it : items) {
            it.file_time =
                platform::FILETIME::From(it.file_time.Value() - uint64_t(shift * 10000000));
            out.write(reinterpret_cast<const char*>(&it), sizeof it);
        }
    }
    double bestCheck = 1e9, bestStat = 1e9;
    {
        CPUpdate engine;
        if (!engine.LoadItem("u_dat.dat")) return 1;
        for (int r = 0; r < 5; ++r) {
            auto t0 = Clock::now();
            engine.CheckDownloadItem(0);
            auto t1 = Clock::now();
            if (engine.GetTotalCount() != 0) {
                fprintf(stderr, "check: %d items not up to date\n", engine.GetTotalCount());
                return 1;
            }
            long long sink = 0;
            auto t2 = Clock::now();
            for (const std::string& n : names) {
                struct stat st {};
                if (stat(n.c_str(), &st) == 0) sink += st.st_size;
            }
            auto t3 = Clock::now();
            if (sink == 0) return 1;
            bestCheck = std::min(bestCheck, Seconds(t0, t1));
            bestStat = std::min(bestStat, Seconds(t2, t3));
        }
    }
    fs::current_path("/");
    printf(
        "item check: %d items %.1f ms, stat() of the same files %.1f ms, ratio check/stat %.2f "
        "(goal <= 1.50)\n",
        checkItems, bestCheck * 1e3, bestStat * 1e3, bestCheck / bestStat);
    return 0;
}

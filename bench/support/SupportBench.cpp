// Prints throughput ratios of the support library against baselines measured in the same
// run:
//   GetFileCrc over a 256 MiB file in the page cache vs zlib's crc32 on the same bytes
//     (goal: ratio >= 0.9, higher is better);
//   UnzipArchive of a ~256 MiB archive of mixed entries vs `unzip -o` on the same archive
//     (goal: time ratio <= 1.1, lower is better; the CPU time of both is printed too).
// Everything lives in a temporary folder that is removed at the end.
// Usage: bench_support [repetitions=3] [crc|unzip]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CTempDir.h"
#include "TestUtil.h"
#include "ZipFixture.h"
#include "support/CPCrc.h"
#include "support/CPUnzip.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// User and system CPU seconds of this process (RUSAGE_SELF) or of its waited-for children.
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

std::string Random(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(&s[i], &x, 8);
    }
    return s;
}

// Text-like data that deflates to roughly a third.
std::string Words(size_t n, uint32_t seed) {
    static const char* kWords[] = {"update ", "mirror ",   "item ",   "archive ", "client ",
                                   "skin ",   "progress ", "notice ", "version ", "file ",
                                   "\n",      "0123 ",     "ABCD ",   "size ",    "time "};
    std::string s;
    s.reserve(n);
    uint32_t x = seed * 2654435761u + 7;
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        s += kWords[(x >> 16) % 15];
        if ((x & 0xFF) < 40) s += char('a' + (x >> 8) % 26);
    }
    s.resize(n);
    return s;
}

void BenchCrc(const CTempDir& dir, int reps) {
    const size_t size = 256u << 20;
    const std::string path = dir / "crc.bin";
    std::string data = Random(size, 1);
    testutil::WriteFile(path, data);
    GetFileCrc(path);  // warm the page cache

    double ours = 1e9, direct = 1e9, readLoop = 1e9;
    uint32_t a = 0, b = 0, c = 0;
    std::vector<unsigned char> buf(32768);
    for (int r = 0; r < reps; ++r) {
        auto t0 = Clock::now();
        a = GetFileCrc(path);
        auto t1 = Clock::now();
        b = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        auto t2 = Clock::now();
        // zlib's crc32 over the same bytes read the same way (plain read, same chunk size).
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        uLong crc = 0;
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0) crc = crc32(crc, buf.data(), uInt(n));
        close(fd);
        c = uint32_t(crc);
        auto t3 = Clock::now();
        ours = std::min(ours, Seconds(t0, t1));
        direct = std::min(direct, Seconds(t1, t2));
        readLoop = std::min(readLoop, Seconds(t2, t3));
    }
    if (a != b || a != c) std::printf("CRC MISMATCH %08x %08x %08x\n", a, b, c);
    const double mib = double(size) / (1 << 20);
    std::printf(
        "crc: GetFileCrc %.0f MiB/s, zlib crc32 in memory %.0f MiB/s, zlib crc32 over "
        "read() %.0f MiB/s\n",
        mib / ours, mib / direct, mib / readLoop);
    std::printf("crc: ratio vs crc32 in memory %.3f, vs crc32 over read() %.3f (goal >= 0.9)\n",
                direct / ours, readLoop / ours);
}

void BenchUnzip(const CTempDir& dir, int reps) {
    std::vector<testutil::ZipSpec> entries;
    // Mixed: incompressible blobs, compressible text, a folder tree of small files,
    // some stored entries and an executable.
    for (int i = 0; i < 3; ++i)
        entries.push_back(
            {"bin/blob" + std::to_string(i) + ".pak", Random((i < 2 ? 64u : 40u) << 20, 10 + i)});
    for (int i = 0; i < 4; ++i)
        entries.push_back({"data/text" + std::to_string(i) + ".txt", Words(64u << 20, 20 + i)});
    for (int i = 0; i < 2000; ++i) {
        const size_t n = 1024 + (size_t(i) * 7919) % (64 * 1024);
        const std::string name =
            "res/" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".dat";
        entries.push_back(
            {name, i % 2 ? Random(n, 100 + i) : Words(n, 100 + i), i % 10 == 0 ? 0 : Z_DEFLATED});
    }
    entries.push_back({"bin/program", Random(1 << 20, 5), Z_DEFLATED, 0, 0755});
    const std::string zip = dir / "bench.zip";
    auto tz = Clock::now();
    if (!testutil::WriteZip(zip, entries)) {
        std::printf("unzip: could not write the archive\n");
        return;
    }
    entries.clear();
    const double archiveMiB = double(std::filesystem::file_size(zip)) / (1 << 20);
    std::printf("unzip: archive %.0f MiB, 2008 entries (made in %.1f s)\n", archiveMiB,
                Seconds(tz, Clock::now()));
    testutil::ReadFile(zip);  // warm the page cache

    const std::string outOurs = dir / "ours", outInfo = dir / "infozip";
    double ours = 1e9, info = 1e9, oursCpu = 1e9, infoCpu = 1e9;
    bool okOurs = true, okInfo = true;
    for (int r = 0; r < reps; ++r) {
        std::filesystem::remove_all(outOurs);
        std::filesystem::remove_all(outInfo);
        std::filesystem::create_directory(outOurs);
        std::filesystem::create_directory(outInfo);
        sync();
        {
            testutil::ScopedCwd cwd(outOurs);
            auto t0 = Clock::now();
            const double c0 = CpuSeconds(RUSAGE_SELF);
            okOurs = UnzipArchive(zip) == 1 && okOurs;
            ours = std::min(ours, Seconds(t0, Clock::now()));
            oursCpu = std::min(oursCpu, CpuSeconds(RUSAGE_SELF) - c0);
        }
        sync();
        const std::string cmd = "unzip -o -q " + zip + " -d " + outInfo;
        auto t0 = Clock::now();
        const double c0 = CpuSeconds(RUSAGE_CHILDREN);
        okInfo = std::system(cmd.c_str()) == 0 && okInfo;
        info = std::min(info, Seconds(t0, Clock::now()));
        infoCpu = std::min(infoCpu, CpuSeconds(RUSAGE_CHILDREN) - c0);
    }
    std::printf("unzip: UnzipArchive %.3f s%s, unzip -o %.3f s%s\n", ours,
                okOurs ? "" : " (FAILED)", info, okInfo ? "" : " (FAILED)");
    // CPU time as well: on a busy machine the wall clock also measures the others' load.
    std::printf("unzip: CPU UnzipArchive %.3f s, unzip -o %.3f s, ratio %.3f\n", oursCpu, infoCpu,
                oursCpu / infoCpu);
    std::printf("unzip: time ratio %.3f (goal <= 1.1)\n", ours / info);
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    CTempDir dir;
    if (only.empty() || only == "crc") BenchCrc(dir, reps);
    if (only.empty() || only == "unzip") BenchUnzip(dir, reps);
    return 0;
}
